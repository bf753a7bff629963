"""The ``velmora`` command (also ``python -m velmora``).

- ``arguments``: the options, the environment variables and the help that explains them.
- ``sign_in``: who signs in, from options, environment variables and prompts.
- ``output``: the holdings as a table, as JSON text or as CSV.
- ``kept``: the kept session's switch and variable, and ``velmora logout``.
- ``export_command``: ``velmora export``, the history as the portfolio trackers import it.
- ``main``: runs a command and turns every outcome into an exit code.
"""
