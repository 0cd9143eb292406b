"""The class's page and its HTTP API, served on 127.0.0.1 to this machine's
own browser."""

import asyncio
import concurrent.futures
import contextvars
import hmac
import json
import os
import pathlib
import re
import secrets
import socket
import struct
import sys
import weakref

from aiohttp import web

from .. import messages
from ..fitting import fit
from ..formulas import FormulaError
from ..gates import gates, period_statistics
from ..messages import N_, _, translations
from .runs import MAX_RUNS, Refused, Run, finite, json_array

PAGE = pathlib.Path(__file__).resolve().parent / "page"
# Debian's libjs-dygraphs: the page draws with it, served from here, never fetched.
DYGRAPHS = pathlib.Path("/usr/share/javascript/dygraphs")
LOOPBACK = "127.0.0.1"
_SAFE_METHODS = ("GET", "HEAD", "OPTIONS")
# dygraphs sets the styles of the elements it draws: inline styles, but scripts only from here.
_POLICY = ("default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
           "connect-src 'self'; frame-ancestors 'none'; form-action 'none'")
# The kernel's table of IPv4 TCP sockets, with each socket's owner.
# The kernel's socket diagnostics (linux/sock_diag.h, linux/inet_diag.h):
# one TCP socket looked up by its two ends.
_NETLINK_SOCK_DIAG = 4
_SOCK_DIAG_BY_FAMILY = 20
_NLM_F_REQUEST = 1
_TCP_ESTABLISHED = 1
_INET_DIAG_NOCOOKIE = 0xFFFFFFFF
_NETLINK_HEADER = struct.Struct("=IHHII")
# family, state, timer, retransmits; the socket's ends (48 bytes); expires, queues, uid
_DIAG_MESSAGE = struct.Struct("=BBBB48xIIII")
RUNS = "runs"
NEXT_NUMBER = "next_number"
PORT = "port"
TOKEN = "token"
CALLERS = "callers"
STARTING = "starting"
# [an event], set and replaced whenever a run is added, renamed, deleted or changes state.
LIST_NEWS = "list_news"
# [True] once the server is ending.
CLOSING = "closing"
# The states in which a run's recorder holds the card.
_RECORDING = ("recording", "stopping")
# What esao3-record says, in the request's language and exiting with status 2,
# when another process holds the card: the start of both its messages.
_CARD_IN_USE = N_("the card is in use")
WORK = "work"
# Deeper than any body of the API, which json would take into a RecursionError.
_BODY_NESTING = 20
_JSON_BRACKETS = re.compile(r'"(?:[^"\\]|\\.)*"|[\[\]{}]')
# More rows than a stream formats on the event loop (a few milliseconds), and
# than it sends at once.
_ROWS_ON_THE_LOOP = 1000
_STREAM_BATCH = 20_000
# A stream with nothing to send writes a comment this often: the write fails
# once its client has gone, which ends the stream.
_HEARTBEAT_SECONDS = 15


def _failure(status, message, field=None):
    """The answer of a refusal; field, the option of the page's form it concerns."""
    return web.json_response({"error": message, **({"field": field} if field else {})}, status=status)


def _allowed_hosts(app):
    port = app[PORT][0]
    hosts = {f"{LOOPBACK}:{port}", f"localhost:{port}"}
    # A browser writes no port for its default one.
    return hosts | {LOOPBACK, "localhost"} if port == 80 else hosts


def connection_owner(caller, server):
    """The uid of the caller's end of an established TCP connection to
    server, each end a (host, port) of IPv4, as the kernel's table of
    sockets holds it; None when it holds no such socket. Only an established
    socket counts: one that is closing may already be a remnant without an
    owner, which the kernel gives as uid 0."""
    ends = struct.pack("!HH16s16s", caller[1], server[1], socket.inet_aton(caller[0]).ljust(16, b"\0"),
                       socket.inet_aton(server[0]).ljust(16, b"\0"))
    request = struct.pack("=BBBBI", socket.AF_INET, socket.IPPROTO_TCP, 0, 0, 1 << _TCP_ESTABLISHED) + ends + \
        struct.pack("=III", 0, _INET_DIAG_NOCOOKIE, _INET_DIAG_NOCOOKIE)
    try:
        with socket.socket(socket.AF_NETLINK, socket.SOCK_DGRAM | socket.SOCK_CLOEXEC, _NETLINK_SOCK_DIAG) as diag:
            diag.sendall(_NETLINK_HEADER.pack(_NETLINK_HEADER.size + len(request), _SOCK_DIAG_BY_FAMILY,
                                              _NLM_F_REQUEST, 1, 0) + request)
            answer = diag.recv(8192)
    except OSError:
        return None
    # Anything but the socket's description is the kernel's error: no such socket.
    if len(answer) < _NETLINK_HEADER.size + _DIAG_MESSAGE.size or \
            _NETLINK_HEADER.unpack_from(answer)[1] != _SOCK_DIAG_BY_FAMILY:
        return None
    _, state, _, _, _, _, _, uid = _DIAG_MESSAGE.unpack_from(answer, _NETLINK_HEADER.size)
    return uid if state == _TCP_ESTABLISHED else None


async def _caller_uid(request):
    """The uid of the account at the other end of the request's connection,
    learnt once per connection (a lookup of a few microseconds); None when
    it cannot be found."""
    transport = request.transport
    # A connection closed already has no ends.
    ends = transport and (transport.get_extra_info("peername"), transport.get_extra_info("sockname"))
    if not ends or None in ends:
        return None
    callers = request.app[CALLERS]
    if transport not in callers:
        callers[transport] = connection_owner(ends[0][:2], ends[1][:2])
    return callers[transport]


def _cookie_name(port):
    # Cookies are not told apart by port: each server has a name of its own.
    return f"esao3_live_{port}"


def _is_token(app, text):
    return text is not None and hmac.compare_digest(text.encode("utf-8", "surrogateescape"), app[TOKEN].encode())


@web.middleware
async def guard(request, handler):
    """Only the account that started the server, through the address it
    printed: a connection from another account is refused whatever it
    sends; then the Host a browser sends for the loopback address (so that
    a name another site rebinds to 127.0.0.1 is refused), the token, and no
    request that changes anything from another site's page. Each answer is
    in the browser's language; in English, the API's own, to a caller that
    asks for none."""
    asked = request.headers.get("Accept-Language")
    messages.language.set(_language(asked) if asked else "en")
    if await _caller_uid(request) != os.geteuid():
        return _failure(403, _("this server serves the account that started it, and no other"))
    app = request.app
    hosts = _allowed_hosts(app)
    if request.headers.get("Host") not in hosts:
        return _failure(421, _("this server answers to http://{host}:{port}/ only").format(
            host=LOOPBACK, port=app[PORT][0]))
    if request.method == "GET" and request.path == "/" and _is_token(app, request.query.get("token")):
        # The token leaves the address bar, and is sent as the cookie from then on.
        response = web.Response(status=303, headers={"Location": "/"})
        response.set_cookie(_cookie_name(app[PORT][0]), app[TOKEN], path="/", httponly=True, samesite="Strict")
        return response
    if not _is_token(app, request.cookies.get(_cookie_name(app[PORT][0]))):
        return _failure(403, _("open the address that esao3-live printed, with its token"))
    origin = request.headers.get("Origin")
    if request.method not in _SAFE_METHODS and origin is not None and origin not in {f"http://{h}" for h in hosts}:
        return _failure(403, _("a request from {origin} may not change anything here").format(origin=origin))
    try:
        response = await handler(request)
    except Refused as refused:
        return _failure(refused.status, str(refused), refused.field)
    except ConnectionError:
        # The caller has gone in the middle (a tab closed, a page reloaded):
        # there is no one to answer, and nothing went wrong here.
        return web.Response()
    response.headers.setdefault("Content-Security-Policy", _POLICY)
    response.headers.setdefault("X-Content-Type-Options", "nosniff")
    return response


async def _working(request, function, *arguments):
    """function(*arguments), run on the server's thread for heavy work, so
    that the event loop goes on reading rows and answering."""
    # In the request's context: its messages in its language.
    context = contextvars.copy_context()
    return await asyncio.get_running_loop().run_in_executor(request.app[WORK], context.run, function, *arguments)


async def _on_a_thread(function, *arguments):
    """function(*arguments) on a thread apart from the heavy work's, for
    short work that must not wait behind it: a body."""
    return await asyncio.get_running_loop().run_in_executor(None, function, *arguments)


async def _streamed(pieces):
    for piece in pieces:
        yield piece
        # The socket may take piece after piece without the loop's turn
        # coming: the other requests and the recorder's rows have it here.
        await asyncio.sleep(0)


def _answer(pieces, content_type="application/json", **options):
    """A response written a piece at a time: joined into one, a long answer
    would hold Python's lock for the whole copy, on a thread or here."""
    return web.Response(body=_streamed(pieces), content_type=content_type, **options)


def _too_deep(text):
    """The position of the first bracket nested deeper than _BODY_NESTING in
    JSON text, or None."""
    if text.count("[") + text.count("{") <= _BODY_NESTING:
        return None
    depth = 0
    for token in _JSON_BRACKETS.finditer(text):
        bracket = token.group()
        if bracket in ("[", "{"):
            depth += 1
            if depth > _BODY_NESTING:
                return token.start()
        elif bracket in ("]", "}"):
            depth -= 1
    return None


def _parsed_body(text):
    position = _too_deep(text)
    if position is not None:
        raise Refused(400, _("the body is nested more than {deepest} deep, at position {position}").format(
            deepest=_BODY_NESTING, position=position))
    try:
        return json.loads(text)
    except json.JSONDecodeError as error:
        raise Refused(400, _("the body is not JSON: {error}").format(error=error)) from None


async def _body(request):
    try:
        text = await request.text()
    except UnicodeDecodeError as error:
        raise Refused(400, _("the body is not JSON: {error}").format(error=error)) from None
    return await _on_a_thread(_parsed_body, text)


def _run(request, number=None):
    text = request.match_info["id"] if number is None else number
    runs = request.app[RUNS]
    if isinstance(text, str) and not re.fullmatch(r"[0-9]{1,9}", text):
        raise Refused(404, _("no run {text!r}").format(text=text))
    if isinstance(text, bool) or not isinstance(text, (int, str)) or int(text) not in runs:
        raise Refused(404, _("no run {text!r}").format(text=text))
    return runs[int(text)]


def _language(accept_language):
    """fr, or en when the browser puts English before French."""
    ranked = []
    for order, part in enumerate(accept_language.split(",")):
        tag, _, parameters = part.strip().partition(";")
        quality = 1.0
        match = re.search(r"q=([0-9.]+)", parameters)
        if match:
            try:
                quality = float(match.group(1))
            except ValueError:
                continue
        ranked.append((-quality, order, tag.strip().lower()))
    for _, _, tag in sorted(ranked):
        if tag.startswith("en"):
            return "en"
        if tag.startswith("fr"):
            return "fr"
    return "fr"


async def page(request):
    language = _language(request.headers.get("Accept-Language", ""))
    text = (PAGE / "index.html").read_text(encoding="utf-8").replace('lang="fr"', f'lang="{language}"', 1)
    return web.Response(text=text, content_type="text/html", headers={"Vary": "Accept-Language"})


async def words(request):
    """The page's words in the browser's language: the whole catalog, the
    page looking its own up in it (live.js)."""
    catalog = translations(_language(request.headers.get("Accept-Language", "")))
    text = f"\"use strict\";\nconst TRANSLATIONS = {json.dumps(catalog, ensure_ascii=False)};\n"
    return web.Response(text=text, content_type="text/javascript",
                        headers={"Vary": "Accept-Language", "Cache-Control": "no-cache"})


async def list_runs(request):
    return web.json_response([run.summary() for run in request.app[RUNS].values()])


def _list_changed(app):
    news = app[LIST_NEWS][0]
    app[LIST_NEWS][0] = asyncio.Event()
    news.set()


def _event(name, value):
    return f"event: {name}\ndata: {json.dumps(value)}\n\n"


def _list_events(runs, sent):
    """The events that bring a page's list from sent ({id: (name, state)},
    updated here) to runs."""
    events = [_event("deleted", {"id": number}) for number in sent if number not in runs]
    for number, run in runs.items():
        if number not in sent:
            events.append(_event("added", run.summary()))
        else:
            name, state = sent[number]
            if run.name != name:
                events.append(_event("renamed", {"id": number, "name": run.name}))
            if run.state != state:
                events.append(_event("state", {"id": number, "state": run.state, "status": run.status}))
    sent.clear()
    sent.update((number, (run.name, run.state)) for number, run in runs.items())
    return events


async def _news_or_a_beat(news, response):
    try:
        await asyncio.wait_for(news, _HEARTBEAT_SECONDS)
    except asyncio.TimeoutError:
        await response.write(b": still here\n\n")


async def _event_stream(request):
    response = web.StreamResponse(headers={"Content-Type": "text/event-stream", "Cache-Control": "no-cache"})
    await response.prepare(request)
    return response


async def run_list_stream(request):
    """Server-sent events of the run list: every run's summary (runs), at
    first and at each reconnection, then each change as it comes: added,
    renamed, state, deleted. Ends with the server."""
    app = request.app
    response = await _event_stream(request)
    sent = {number: (run.name, run.state) for number, run in app[RUNS].items()}
    await response.write(_event("runs", [run.summary() for run in app[RUNS].values()]).encode())
    while not app[CLOSING][0]:
        news = app[LIST_NEWS][0]
        events = _list_events(app[RUNS], sent)
        if events:
            await response.write("".join(events).encode())
        await _news_or_a_beat(news.wait(), response)
    return response


async def start_run(request):
    """One run at a time: the card has one set of inputs and outputs."""
    options = await _body(request)
    async with request.app[STARTING]:
        if any(run.state in _RECORDING for run in request.app[RUNS].values()):
            raise Refused(409, _("a run is recording: stop it before starting another"))
        if len(request.app[RUNS]) >= MAX_RUNS:
            raise Refused(409, _("the server keeps at most {most} runs: delete one to start another").format(
                most=MAX_RUNS))
        number = request.app[NEXT_NUMBER][0]
        try:
            run = await Run.start(number, options, lambda: _list_changed(request.app))
        except Refused as refused:
            if str(refused).startswith("esao3-record: " + _(_CARD_IN_USE)):
                raise Refused(409, str(refused)) from None
            raise
        request.app[NEXT_NUMBER][0] = number + 1
        request.app[RUNS][number] = run
        _list_changed(request.app)
    return web.json_response({"id": number}, status=201, headers={"Location": f"/api/runs/{number}"})


async def show_run(request):
    return web.json_response(_run(request).summary())


async def change_run(request):
    run = _run(request)
    body = await _body(request)
    if not isinstance(body, dict) or set(body) != {"name"}:
        raise Refused(400, _("a run's change is {\"name\": \"...\"}"))
    try:
        run.rename(body["name"])
    except ValueError as error:
        raise Refused(400, str(error)) from None
    return web.json_response(run.summary())


async def delete_run(request):
    """Answered once the recorder has ended, so that the card is free for the next run."""
    run = _run(request)
    run.stop()
    await run.process.wait()
    if request.app[RUNS].pop(run.id, None) is not None:
        _list_changed(request.app)
    return web.Response(status=204)


async def stop_run(request):
    run = _run(request)
    run.stop()
    return web.json_response(run.summary())


async def csv(request):
    run = _run(request)
    form = request.query.get("form", "plain")
    if form not in ("plain", "spreadsheet"):
        raise Refused(400, _("form is plain or spreadsheet, not {form!r}").format(form=form))
    pieces = await _working(request, run.csv, run.rows(), form == "spreadsheet")
    name = re.sub(r"[^A-Za-z0-9_-]+", "-", run.name).strip("-") or f"run-{run.id}"
    return _answer(pieces, "text/csv", charset="utf-8",
                   headers={"Content-Disposition": f'attachment; filename="{name}.csv"'})


def _data(run, rows):
    table = run.table_of(rows)
    columns = [column for column in run.columns() if column["name"] in table]
    pieces = [f'{{"columns": {json.dumps(columns)}, "rows": {len(rows)}, "values": [']
    for index, column in enumerate(columns):
        pieces += [", "] if index else []
        pieces += json_array(table[column["name"]])
    return [piece.encode() for piece in pieces + ["]}"]]


async def data(request):
    run = _run(request)
    return _answer(await _working(request, _data, run, run.rows()))


async def add_column(request):
    run = _run(request)
    body = await _body(request)
    if not isinstance(body, dict) or set(body) != {"name", "unit", "formula"}:
        raise Refused(400, _("a calculated column is {\"name\": ..., \"unit\": ..., \"formula\": ...}"))
    try:
        await _working(request, run.add_column, run.rows(), body["name"], body["unit"], body["formula"])
    except FormulaError as error:
        return web.json_response({"error": str(error), "position": error.position, "reason": error.reason,
                                  "field": "formula"}, status=400)
    except ValueError as error:
        raise Refused(400, str(error)) from None
    return web.json_response(run.summary(), status=201)


def _column(table, name, role):
    if not isinstance(name, str) or name not in table:
        raise Refused(400, _("{role} {name!r} is not a column: the columns are {columns}").format(
            role=role, name=name, columns=', '.join(table)), role)
    if table[name].dtype.kind not in "iuf":
        raise Refused(400, _("{role} {name!r} does not hold numbers").format(role=role, name=name), role)
    return table[name]


async def fit_model(request):
    body = await _body(request)
    if not isinstance(body, dict) or not {"run", "x", "y", "model"} <= set(body) <= {"run", "x", "y", "model", "range"}:
        raise Refused(400, _("a fit is {\"run\": ID, \"x\": column, \"y\": column, \"model\": ..., "
                             "\"range\": [from, to]}"))
    run = _run(request, body["run"])
    fit_range = body.get("range")
    if fit_range is not None:
        if (not isinstance(fit_range, list) or len(fit_range) != 2 or
                not all(isinstance(v, (int, float)) and not isinstance(v, bool) for v in fit_range)):
            raise Refused(400, _("range is [from, to], two numbers, not {fit_range!r}").format(fit_range=fit_range),
                          "range")
        fit_range = tuple(fit_range)
    if not isinstance(body["model"], str):
        raise Refused(400, _("model is a name, not {model!r}").format(model=body['model']))
    return _answer(await _working(request, _fitted, run, run.rows(), body, fit_range))


def _fitted(run, rows, body, fit_range):
    table = run.table_of(rows)
    x = _column(table, body["x"], "x")
    y = _column(table, body["y"], "y")
    units = {column["name"]: column["unit"] for column in run.columns()}
    try:
        fitted = fit(x, y, body["model"], range=fit_range, units=(units[body["x"]], units[body["y"]]))
    except ValueError as error:
        raise Refused(400, str(error)) from None
    chosen = (x >= fit_range[0]) & (x <= fit_range[1]) if fit_range else slice(None)
    curve = fitted(x[chosen])
    figures = json.dumps({
        "model": fitted.model,
        "parameters": {name: {"value": finite(p.value), "uncertainty": finite(p.uncertainty),
                              "unit": fitted.units[name]} for name, p in fitted.parameters.items()},
        "r2": finite(fitted.r2), "rms": finite(fitted.rms), "t0": fitted.t0, "points": fitted.points,
        "warnings": fitted.warnings,
    })
    pieces = [figures[:-1] + ', "x": ', *json_array(x[chosen].astype(float)), ', "curve": ', *json_array(curve),
              ', "residuals": ', *json_array(y[chosen] - curve), "}"]
    return [piece.encode() for piece in pieces]


def _gate_options(query):
    options = {}
    for name in ("input", "first", "second"):
        if name in query:
            value = query[name]
            options[name] = int(value) if value.isdigit() else value
    for name in ("width", "distance"):
        if name in query:
            try:
                options[name] = float(query[name])
            except ValueError:
                raise Refused(400, _("{name} is a length in metres, not {value!r}").format(
                    name=name, value=query[name]), name) from None
    unknown = set(query) - {"mode", "input", "first", "second", "width", "distance"}
    if unknown:
        raise Refused(400, _("gates take mode, input, first, second, width and distance, not {names}").format(
            names=', '.join(sorted(unknown))))
    return options


def _gates(rows, mode, options):
    try:
        table = gates(rows, mode, **options)
    except ValueError as error:
        raise Refused(400, str(error)) from None
    answer = {"columns": list(table.dtype.names), "rows": [[finite(float(v)) for v in row] for row in table.tolist()]}
    if "period_s" in table.dtype.names:
        mean, deviation = period_statistics(table)
        answer["periods"] = {"mean_s": finite(mean), "deviation_s": finite(deviation)}
    return [json.dumps(answer).encode()]


async def light_gates(request):
    run = _run(request)
    options = _gate_options(request.query)
    return _answer(await _working(request, _gates, run.rows(), request.query.get("mode", ""), options))


async def stream(request):
    """Server-sent events: the header, then one event per row from the
    first (or from the one after Last-Event-ID), then the end; between
    them the report and the trigger's wait as they change."""
    run = _run(request)
    response = await _event_stream(request)
    last = request.headers.get("Last-Event-ID", "")
    sent = int(last) + 1 if last.isdigit() else 0
    await response.write(f"event: header\ndata: {json.dumps(run.header)}\n\n".encode())
    report = waiting = None
    while True:
        news = run.news()
        events = []
        rows = run.rows()[:sent + _STREAM_BATCH]
        if len(rows) > sent:
            if len(rows) - sent <= _ROWS_ON_THE_LOOP:
                events.append(run.row_events(rows, sent))
            else:
                events.append(await _working(request, run.row_events, rows, sent))
            sent = len(rows)
        if run.report != report:
            report = run.report
            events.append(f"event: report\ndata: {json.dumps(report)}\n\n")
        if run.waiting_state != waiting:
            waiting = run.waiting_state
            events.append(f"event: waiting\ndata: {json.dumps(waiting)}\n\n")
        ended = run.ended and sent >= run.count
        if ended:
            events.append(f"event: end\ndata: {json.dumps(run.summary())}\n\n")
        if events:
            await response.write("".join(events).encode())
        if ended:
            return response
        if sent >= run.count:
            await _news_or_a_beat(news.wait(), response)


async def stop_all(app):
    """At the server's end each recording ends as Stop ends it, and the
    streams of the run list end."""
    app[CLOSING][0] = True
    _list_changed(app)
    running = [run for run in app[RUNS].values() if not run.ended]
    for run in running:
        run.stop()
    for run in running:
        await run.process.wait()


def application(token):
    app = web.Application(middlewares=[guard], client_max_size=1024 * 1024)
    app[RUNS] = {}
    app[NEXT_NUMBER] = [1]
    app[PORT] = [0]
    app[TOKEN] = token
    app[CALLERS] = weakref.WeakKeyDictionary()
    app[STARTING] = asyncio.Lock()
    app[LIST_NEWS] = [asyncio.Event()]
    app[CLOSING] = [False]
    # One thread: the heavy work is mostly Python's, which runs one thread at
    # a time under Python's lock. A second would not end it sooner, and would
    # keep the event loop waiting longer for that lock (90 ms, not 13, while
    # four /data of 100 000 rows and 20 columns ran).
    app[WORK] = concurrent.futures.ThreadPoolExecutor(1, thread_name_prefix="esao3-live-work")
    app.router.add_get("/", page)
    app.router.add_get("/page/words.js", words)
    app.router.add_static("/page/", PAGE)
    app.router.add_static("/dygraphs/", DYGRAPHS)
    app.router.add_get("/api/runs", list_runs)
    app.router.add_post("/api/runs", start_run)
    app.router.add_get("/api/runs/stream", run_list_stream)
    app.router.add_get("/api/runs/{id}", show_run)
    app.router.add_patch("/api/runs/{id}", change_run)
    app.router.add_delete("/api/runs/{id}", delete_run)
    app.router.add_post("/api/runs/{id}/stop", stop_run)
    app.router.add_get("/api/runs/{id}/csv", csv)
    app.router.add_get("/api/runs/{id}/data", data)
    app.router.add_get("/api/runs/{id}/stream", stream)
    app.router.add_post("/api/runs/{id}/columns", add_column)
    app.router.add_get("/api/runs/{id}/gates", light_gates)
    app.router.add_post("/api/fit", fit_model)
    app.on_shutdown.append(stop_all)
    app.on_cleanup.append(_end_work)
    return app


async def _end_work(app):
    app[WORK].shutdown(cancel_futures=True)


async def serve(port):
    """Listens on 127.0.0.1:port (0: a free port) with a token of its own;
    returns the runner and the page's address, which holds the token."""
    token = secrets.token_urlsafe(32)
    # While a thread computes, the event loop waits for Python's lock at each
    # of its system calls: 1 ms at most, not the 5 ms by default.
    sys.setswitchinterval(0.0002)
    app = application(token)
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    site = web.TCPSite(runner, LOOPBACK, port)
    await site.start()
    app[PORT][0] = runner.addresses[0][1]
    return runner, f"http://{LOOPBACK}:{app[PORT][0]}/?token={token}"
