"""esao3-live: the class's page, recording from the browser of this machine.

A small aiohttp server on 127.0.0.1, for the account that started it and
through the token of the address it prints, runs the installed esao3-record, as
esao3.record() finds it, for each run the page starts, and keeps the runs of
the session in its memory; the page draws them with Debian's dygraphs, which
the server serves itself. Calculated columns, fits and light-gate tables are
esao3.derive, esao3.fit and esao3.gates, computed by the server.
"""
