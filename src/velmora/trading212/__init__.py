"""Everything velmora speaks with Trading 212, beside ``velmora.connector`` (DEGIRO's layer).

- ``api``: ``Trading212API``, the read endpoints as Python lists and dicts, pages followed whole.
- ``transport``: the HTTP session: Basic authentication, one deadline per request, the key kept out of logs.
- ``pacing``: each endpoint's requests spaced evenly, rate limits (429) waited out.
- ``errors``: what a refused or failed request raises, in one line.
- ``instruments_cache``: the instrument list kept a day in the user's cache folder.

Importing this package imports none of them: DEGIRO-only users pay nothing for it.
"""
