"""DEGIRO's readers: the records velmora's broker-neutral packages give, worked out from what DEGIRO sends.

The DEGIRO counterpart of ``velmora.trading212``'s ``values.py`` and ``history.py``: a file per job.

- ``values``: ``value_account``, a signed-in DEGIRO account's valuation from one update request;
  ``valuation_figures``: each figure from DEGIRO's fields, the check against DEGIRO's totals.
- ``history_reads``: the transactions, cash movements, dividends and performance of a signed-in
  DEGIRO account, and all four at once (``history_of``); ``history_requests``: the requests they make.
- ``windows``: the 90-day windows DEGIRO is asked for a period in; ``side_by_side_reads``: a read's
  independent requests gathered and sent side by side.
- ``classify``: what a cash movement is, from DEGIRO's fields and descriptions in its languages.
- ``transactions``, ``cash``, ``upcoming_payments``: the records from DEGIRO's rows; ``amounts``:
  numbers and row order as DEGIRO sends them.
- ``export_reads``: what an export reads of a signed-in DEGIRO account (``bookings_of``).
- ``errors``: ``HistoryUnavailableError``.

``velmora.valuation.value_portfolio``, the ``*_of`` reads of ``velmora.history`` and
``velmora.export.request.bookings_of`` hand a DEGIRO broker to these; nothing here is imported
before a DEGIRO broker is read.
"""
