"""The class's lessons from the page, in Debian's Chromium, headless, each on a
virtual card set up by the lesson's own settings file in docs/lessons, on a
clock that makes every run read the same bench at the same rows."""

import itertools
import math
import os
import re
import shutil
import subprocess

import pytest
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

import esao3
from live_server import (BAD_ROW, LESSONS, blockings_seen, digital_input_polls, polls_around_changes,
                         stand_in_recorder, with_card_times)

R, C = 10e3, 100e-6
TIMEOUT = 120


def fill(form, **fields):
    for name, value in fields.items():
        field = form.find_element(By.NAME, name)
        if field.tag_name == "select":
            Select(field).select_by_value(value)
        else:
            field.clear()
            field.send_keys(value)


def wait_for(browser, condition, what):
    # The page replaces a list's options as a run's columns change: an element
    # found just before is then stale, and the condition is asked again.
    return WebDriverWait(browser, TIMEOUT, poll_frequency=0.05,
                         ignored_exceptions=[StaleElementReferenceException]).until(lambda _: condition(), what)


def text(browser, element_id):
    return browser.find_element(By.ID, element_id).text


def refusal(browser, form_id, message_id):
    """What the page shows of a refusal: beside the field it concerns, or in the form's message."""
    notes = browser.find_elements(By.CSS_SELECTOR, f"#{form_id} .refusal")
    return " ".join([note.text for note in notes] + [text(browser, message_id)]).strip()


def x_columns(browser):
    # Read in one step: the page replaces the options as it redraws.
    return browser.execute_script("return [...document.querySelectorAll('#x-column option')].map((o) => o.text);")


def graph_picture(browser):
    return browser.execute_script("const c = document.querySelector('#graph canvas'); return c && c.toDataURL();")


def fetched(browser, link_text):
    """What the page's link serves, fetched by the page."""
    href = browser.find_element(By.LINK_TEXT, link_text).get_attribute("href")
    return browser.execute_async_script(
        "fetch(arguments[0]).then((r) => r.text()).then(arguments[1]);", href)


def fit_table(browser):
    """The page's fit table: name -> the texts of its other cells."""
    rows = browser.find_elements(By.CSS_SELECTOR, "#fit-result tr")[1:]
    return {cells[0].text: [cell.text for cell in cells[1:]]
            for cells in (row.find_elements(By.TAG_NAME, "td") for row in rows)}


def local_number(text):
    """A number as a French page writes it."""
    assert "." not in text, text
    return float(text.replace(",", "."))


def fitted_parameters(browser):
    return {name: local_number(cells[0]) for name, cells in fit_table(browser).items()}


def start_run(browser, **fields):
    """Starts a run from the form, and waits until the page shows it or a
    refusal: the state shown before is the last run's, not this one's."""
    before = text(browser, "run-name")
    form = browser.find_element(By.ID, "run-form")
    fill(form, **fields)
    browser.find_element(By.ID, "start").click()
    wait_for(browser, lambda: text(browser, "run-name") != before or text(browser, "message")
             or form.find_elements(By.CSS_SELECTOR, ".refusal"), "the run is neither shown nor refused")


def finished_run(browser):
    wait_for(browser, lambda: text(browser, "state") == "terminée", "the run does not finish")


def edge_run(browser, **fields):
    """An edge-mode run started from the page, to its end."""
    browser.find_element(By.NAME, "edges").click()
    start_run(browser, **fields)
    finished_run(browser)


def gate_table(browser, **fields):
    """The page's light-gate table: a dict of the numbers shown per row."""
    form = browser.find_element(By.ID, "gates-form")
    fill(form, **fields)
    form.find_element(By.TAG_NAME, "button").click()
    wait_for(browser, lambda: browser.find_elements(By.CSS_SELECTOR, "#gates-table td") or
             refusal(browser, "gates-form", "gates-error"), "no light-gate table")
    assert not refusal(browser, "gates-form", "gates-error")
    header, *rows = browser.find_elements(By.CSS_SELECTOR, "#gates-table tr")
    names = [cell.text for cell in header.find_elements(By.TAG_NAME, "th")]
    return [dict(zip(names, (shown_number(cell.text) for cell in row.find_elements(By.TAG_NAME, "td"))))
            for row in rows]


def shown_number(text):
    """A number as the page shows it, with a decimal comma in French; None for "—"."""
    return None if text == "—" else float(text.removesuffix(" s").replace(",", "."))


def periods_shown(browser):
    """The mean and the deviation of the periods under the light-gate table."""
    rows = browser.find_elements(By.CSS_SELECTOR, "#gates-periods tr")
    return {row.find_elements(By.TAG_NAME, "td")[0].text: shown_number(row.find_elements(By.TAG_NAME, "td")[1].text)
            for row in rows}


def fit_from_page(browser, **fields):
    fit = browser.find_element(By.ID, "fit-form")
    fill(fit, **fields)
    fit.find_element(By.TAG_NAME, "button").click()
    wait_for(browser, lambda: browser.find_elements(By.CSS_SELECTOR, "#fit-result tr") or
             refusal(browser, "fit-form", "fit-error"), "no fit shown")
    assert not refusal(browser, "fit-form", "fit-error")
    return fitted_parameters(browser)


def add_columns(browser, *columns):
    form = browser.find_element(By.ID, "column-form")
    for name, unit, formula in columns:
        fill(form, name=name, unit=unit, formula=formula)
        form.find_element(By.TAG_NAME, "button").click()
        wait_for(browser, lambda: name in x_columns(browser),
                 f"no column {name}")


@pytest.fixture
def copying_recorder(tmp_path):
    """A folder of programs whose esao3-record is the build's, its standard
    output copied to recorder.csv on the way to the server."""
    folder = tmp_path / "programs"
    folder.mkdir()
    wrapper = folder / "esao3-record"
    wrapper.write_text(f'#!/bin/sh\n"{shutil.which("esao3-record")}" "$@" | tee "{tmp_path / "recorder.csv"}"\n')
    wrapper.chmod(0o755)
    return folder, tmp_path / "recorder.csv"


def test_the_capacitor_lesson_from_the_page(start_live, browser, digital_output_port, copying_recorder, tmp_path):
    programs, copy = copying_recorder
    live = start_live(LESSONS / "capacitor.lab", clock="row=10ms", programs=str(programs),
                      sim_options=["--digital-output-port", f"{digital_output_port:#x}"])
    browser.get(live.url)
    assert browser.find_element(By.ID, "start").text == "Démarrer"
    fill(browser.find_element(By.ID, "run-form"), analog="0", volts="true", pace="rate", pace_value="100",
         end="duration", end_value="5s", drive_digital="2 step at 0s")
    browser.find_element(By.ID, "start").click()

    # While it records, the row count and the curve change.
    wait_for(browser, lambda: int(text(browser, "rows")) >= 20, "no rows on the page")
    rows, picture = int(text(browser, "rows")), graph_picture(browser)
    wait_for(browser, lambda: int(text(browser, "rows")) > rows + 20, "the row count does not grow")
    assert text(browser, "state") == "en cours"
    assert graph_picture(browser) != picture
    screenshot = os.environ.get("ESAO3_LIVE_SCREENSHOT")
    if screenshot:  # halfway, the charge bending towards its 1 V
        wait_for(browser, lambda: int(text(browser, "rows")) >= 250, "the run does not reach its middle")
        browser.save_screenshot(screenshot)
    wait_for(browser, lambda: text(browser, "state") == "terminée", "the run does not finish")
    assert text(browser, "rows") == "500"

    fit = browser.find_element(By.ID, "fit-form")
    # The fit is of what the card measured, not of the output it drove.
    assert Select(fit.find_element(By.NAME, "y")).first_selected_option.text == "ea0_V"
    fill(fit, y="ea0_V", model="exp_rise", **{"from": "0", "to": "5"})
    fit.find_element(By.TAG_NAME, "button").click()
    wait_for(browser, lambda: browser.find_elements(By.CSS_SELECTOR, "#fit-result tr"), "no fit shown")
    parameters = fitted_parameters(browser)
    assert parameters["tau"] == pytest.approx(R * C, rel=0.01)
    assert parameters["R²"] > 0.999
    assert browser.find_elements(By.CSS_SELECTOR, "#residuals canvas"), "no residuals drawn"

    assert fetched(browser, "CSV") == copy.read_text()
    spreadsheet = fetched(browser, "CSV tableur").splitlines()
    assert spreadsheet[0] == "time_s;sb2;ea0_V" and len(spreadsheet) == 501 and "," in spreadsheet[1]
    svg = browser.execute_script("return esao3Live.svg();")
    assert svg.startswith("<svg") and "<polyline" in svg and "ea0_V" in svg


def test_a_u_i_line_in_the_xy_view_gives_the_resistor(start_live, browser):
    # The analog output across R = 47 ohm and a 10 ohm shunt in series: input
    # 1 reads R's voltage through a 1:10 divider, input 2 the shunt's.
    resistance, shunt = 47.0, 10.0
    live = start_live([f"wire analog-output -> analog 1 gain {resistance / (resistance + shunt) / 10!r}",
                       f"wire analog-output -> analog 2 gain {shunt / (resistance + shunt)!r}"], clock="row=10ms")
    browser.get(live.url)
    fill(browser.find_element(By.ID, "run-form"), analog="1,2", pace_value="100", end="samples", end_value="100",
         drive="ramp 0 5 over 1s")
    browser.find_element(By.ID, "start").click()
    wait_for(browser, lambda: text(browser, "state") == "terminée", "the run does not finish")

    columns = browser.find_element(By.ID, "column-form")
    for name, unit, formula in [("U_V", "V", "10 * ea1_V"), ("I_A", "A", "ea2_V / 10")]:
        fill(columns, name=name, unit=unit, formula=formula)
        columns.find_element(By.TAG_NAME, "button").click()
        wait_for(browser, lambda: name in x_columns(browser),
                 f"no column {name}")
    fill(columns, name="bad", unit="", formula="__import__('os')")
    columns.find_element(By.TAG_NAME, "button").click()
    wait_for(browser, lambda: refusal(browser, "column-form", "column-error"), "the formula is not refused")
    assert "position 11" in refusal(browser, "column-form", "column-error")

    Select(browser.find_element(By.ID, "x-column")).select_by_value("I_A")
    fit = browser.find_element(By.ID, "fit-form")
    fill(fit, y="U_V", model="linear", **{"from": "", "to": ""})
    fit.find_element(By.TAG_NAME, "button").click()
    wait_for(browser, lambda: browser.find_elements(By.CSS_SELECTOR, "#fit-result tr"), "no fit shown")
    assert fitted_parameters(browser)["a"] == pytest.approx(resistance, rel=0.01)
    assert browser.execute_script("return esao3Live.graph().getOption('xlabel');") == "I_A (A)"


def test_a_refused_run_shows_the_recorder_s_message(live, browser):
    browser.get(live.url)
    fill(browser.find_element(By.ID, "run-form"), analog="0-7", pace_value="200", end="none")
    browser.find_element(By.ID, "start").click()
    wait_for(browser, lambda: refusal(browser, "run-form", "message"), "no message")
    assert "119.047 Hz" in refusal(browser, "run-form", "message")
    assert browser.find_elements(By.CSS_SELECTOR, "#run-list li") == []


def test_a_run_waiting_for_its_trigger_shows_its_condition(live, browser):
    # Input 0 reads 0 V on the bare virtual card: the trigger never fires.
    browser.get(live.url)
    start_run(browser, analog="0", pace_value="50", end="none", trigger="ea0:rising:0.5V")
    wait_for(browser, lambda: "en attente" in text(browser, "report"), "no waiting shown")
    assert text(browser, "report") == "en attente : ea0 montant à 0,5 V — maintenant 0 V"
    browser.find_element(By.ID, "stop").click()
    # Stopped, the wait ends without the trigger, as at its timeout.
    wait_for(browser, lambda: text(browser, "state") == "échouée", "the run did not stop")
    assert "en attente" not in text(browser, "report")
    assert "n'a pas eu lieu" in text(browser, "report")


def test_the_characteristic_lesson_in_the_xy_view(start_live, browser):
    # The diode's U-I line, then ln(I) against U where it conducts: an
    # affine line of slope 1 / (n x Vt), as lessons/characteristic.py fits it.
    # A fit takes only finite points, and ln(0) is not one: 1 nA added gives
    # ln a value where no current flows and leaves it unchanged above 10 mA.
    live = start_live(LESSONS / "characteristic.lab")
    browser.get(live.url)
    start_run(browser, analog="1,2", pace_value="100", end="duration", end_value="2s", drive="ramp 0 10 over 2s")
    finished_run(browser)
    add_columns(browser, ("I_A", "A", "10 * ea2_V / 100"), ("lnI", "", "ln(I_A + 1e-9)"))
    Select(browser.find_element(By.ID, "x-column")).select_by_value("ea1_V")
    assert browser.execute_script("return esao3Live.graph().getOption('xlabel');") == "ea1_V (V)"
    assert browser.execute_script("return esao3Live.graph().getOption('drawPoints');")
    latest = text(browser, "latest")
    assert "ea1_V = 0,788" in latest and "I_A = 0,0917" in latest
    parameters = fit_from_page(browser, y="lnI", model="affine", **{"from": "0.7", "to": "0.8"})
    assert 1 / (parameters["a"] * 0.02585) == pytest.approx(1.752, abs=0.01)
    assert parameters["R²"] > 0.999


def test_the_cooling_lesson_in_the_spreadsheet_form(start_live, browser):
    # The file's row clock puts row k at k s of the card's time whatever the
    # pace: 300 rows at 100 a second are the lesson's five minutes, in 3 s.
    live = start_live(LESSONS / "cooling.lab")
    browser.get(live.url)
    start_run(browser, analog="0", volts="true", pace_value="100", end="samples", end_value="300")
    finished_run(browser)
    sheet = fetched(browser, "CSV tableur").splitlines()
    recorder = subprocess.run(
        [shutil.which("esao3-sim"), "run", "--settings", str(LESSONS / "cooling.lab"), "--",
         shutil.which("esao3-record"), "--analog", "0", "--volts", "--rate", "100", "--samples", "300",
         "--decimal-comma"], capture_output=True, text=True, timeout=120, check=True).stdout.splitlines()
    # time_s is the PC's: the same form, not the same digits.
    assert len(sheet) == len(recorder) == 301 and sheet[0] == recorder[0] == "time_s;ea0_V"
    assert all(re.fullmatch(r"[0-9]+,[0-9]{6};[0-9],[0-9]{5}", line) for line in sheet[1:])
    assert [line.split(";")[1] for line in sheet] == [line.split(";")[1] for line in recorder]
    # 0.8 V at first, 20 + 60/e degC after tau = 150 s, 0.282 V at 299 s.
    assert [sheet[row].split(";")[1] for row in (1, 61, 151, 300)] == ["0,80000", "0,60200", "0,42100", "0,28200"]


def acceleration(recording, times):
    """The flag's acceleration, as esao3.gates gives it, from the recording's
    rows taken at the given times."""
    recording = recording.copy()
    recording["time_s"] = times
    [passage] = esao3.gates(recording, "two_gates", first=3, second=5, width=0.05)
    return passage["acceleration_m_s2"]


def test_the_flag_lesson_gives_the_two_speeds_and_g(start_live, browser, digital_output_port, tmp_path):
    # The recorder's electromagnet on digital output 2 holds the flag for
    # the first half-second of its watch, then lets it go; the page records
    # the fall on the real clock.
    log = tmp_path / "access.log"
    live = start_live(LESSONS / "flag.lab",
                      sim_options=["--digital-output-port", f"{digital_output_port:#x}", "--log", str(log)])
    browser.get(live.url)
    edge_run(browser, digital="3,5", events="4", drive_digital="2 square period 1s")
    csv = fetched(browser, "CSV")
    [passage] = gate_table(browser, mode="two_gates", first="3", second="5", width="0.05")
    assert within(browser, "gates-table", "gates"), "the gate table overflows its panel"
    live.close()

    recording = esao3.parse_csv(csv)
    assert list(zip(recording["input"], recording["state"])) == [("eb3", 1), ("eb3", 0), ("eb5", 1), ("eb5", 0)]
    # The page's table is its run's, to the digits it shows.
    [run] = esao3.gates(recording, "two_gates", first=3, second=5, width=0.05)
    for name in ("first_speed_m_s", "second_speed_m_s", "acceleration_m_s2"):
        assert passage[name] == pytest.approx(run[name], abs=1e-5), name

    # The card's flag fell as the file says from the write that let it go:
    # each change between the poll before it and the poll that saw it.
    polls = digital_input_polls(log)
    around = polls_around_changes(recording, polls)
    corners = [acceleration(recording, times) for times in itertools.product(*around)]
    assert min(corners) - 1e-9 <= 9.81 <= max(corners) + 1e-9
    # The run's times are the card's, but for the moment between a poll and
    # the PC's reading of its clock: a generous 5 ms, which only a stall
    # exceeds (on another clock the flag's 176 ms would be far off).
    delays = recording["time_s"] - [at for _, at in around]
    assert delays.max() - delays.min() < 0.005, delays
    # g within 2 %; beyond that only as far as this run's polls around the
    # changes and the PC's delays allow, which the access log shows.
    allowed = 0.02 * 9.81 + (max(corners) - min(corners)) + abs(run["acceleration_m_s2"] -
                                                              acceleration(recording, [at for _, at in around]))
    assert abs(passage["acceleration_m_s2"] - 9.81) <= allowed, (passage, around, delays)


def within(browser, element_id, container_id):
    """Whether the element lies inside its container's box, as drawn."""
    return browser.execute_script(
        "const [e, c] = [document.getElementById(arguments[0]), document.getElementById(arguments[1])];"
        "const [a, b] = [e.getBoundingClientRect(), c.getBoundingClientRect()];"
        "return a.left >= b.left && a.right <= b.right && a.width > 0;", element_id, container_id)


def test_the_pendulum_lesson_gives_its_period_with_their_mean_and_deviation(start_live, browser, tmp_path):
    # The page's periods are the PC's times from a blocking to the second
    # after it: each off by at most the time between the polls around its
    # blockings, which the access log shows, and the moment between a poll
    # and its time being taken (1 ms allowed for a loaded machine).
    log = tmp_path / "access.log"
    live = start_live(LESSONS / "pendulum.lab", sim_options=["--log", str(log)])
    browser.get(live.url)
    edge_run(browser, digital="2", edge="rising", events="7")
    periods = gate_table(browser, mode="pendulum", input="2")
    shown = periods_shown(browser)
    recording = esao3.parse_csv(fetched(browser, "CSV"))
    live.close()
    assert len(periods) == 3
    seen = blockings_seen(digital_input_polls(log), 2)
    assert len(seen) == 7
    for before, at in seen:  # the card's blockings, every 0.75 s from 0.1 s
        due = 0.1 + 0.75 * math.floor((at - 0.1) / 0.75 + 1e-9)
        assert before < due <= at + 1e-9
    bound = max(at - before for before, at in seen) + 0.001
    for row in periods:
        assert abs(row["period_s"] - 1.5) <= bound, (periods, bound)
    # The mean and the deviation of the run's periods, to the digits shown.
    mean, deviation = esao3.period_statistics(esao3.gates(recording, "pendulum"))
    assert shown == pytest.approx({"Période moyenne": mean, "Écart-type": deviation}, abs=1e-5)
    assert abs(shown["Période moyenne"] - 1.5) <= bound and shown["Écart-type"] <= 2 * bound


def test_a_pendulum_s_period_is_exact_on_the_card_s_row_clock(start_live, browser, tmp_path):
    log = tmp_path / "access.log"
    live = start_live(LESSONS / "pendulum.lab", clock="row=1ms", sim_options=["--log", str(log)])
    browser.get(live.url)
    edge_run(browser, digital="2", edge="rising", events="5")
    recording = esao3.parse_csv(fetched(browser, "CSV"))
    # The run's one input, without naming it.
    assert len(gate_table(browser, mode="pendulum")) == 2
    live.close()
    card = esao3.gates(with_card_times(recording, digital_input_polls(log)), "pendulum", input=2)
    assert card["blocked_at_s"] == pytest.approx([0.1, 1.6], abs=1e-9)
    assert card["period_s"] == pytest.approx([1.5, 1.5], abs=1e-9)


@pytest.mark.parametrize("mode, fields", [
    ("gate", ["input", "width"]),
    ("two_gates", ["first", "second", "distance", "width"]),
    ("pulse", ["input"]),
    ("pendulum", ["input"]),
])
def test_the_light_gate_panel_shows_the_fields_of_its_mode_alone(live, browser, mode, fields):
    browser.get(live.url)
    form = browser.find_element(By.ID, "gates-form")
    fill(form, mode=mode)
    shown = [field.get_attribute("name") for field in form.find_elements(By.CSS_SELECTOR, "input")
             if field.is_displayed()]
    assert shown == fields


def test_each_gate_has_its_own_row_of_the_edge_view(start_live, browser):
    # Gates blocked at the same times: their steps on rows apart, named by their inputs.
    live = start_live(["gate digital-input 3 pulse period 200ms blocked 100ms",
                       "gate digital-input 5 pulse period 200ms blocked 100ms at 50ms",
                       "gate digital-input 6 pulse period 100ms blocked 50ms"])
    browser.get(live.url)
    edge_run(browser, digital="3,5,6", events="12")
    wait_for(browser, lambda: browser.execute_script("return esao3Live.graph() !== null;"), "no edge view")
    values = browser.execute_script("""
        const g = esao3Live.graph(), values = {};
        g.getLabels().slice(1).forEach((label, s) => {
          values[label] = [];
          for (let r = 0; r < g.numRows(); r++) if (g.getValue(r, s + 1) !== null) values[label].push(g.getValue(r, s + 1));
        });
        return values;""")
    rows = {name: (min(ys), max(ys)) for name, ys in values.items()}
    assert set(rows) == {"eb3", "eb5", "eb6"}
    ordered = sorted(rows.values())
    assert all(low_high[1] < next_row[0] for low_high, next_row in zip(ordered, ordered[1:])), rows
    ticks = [label.text for label in browser.find_elements(By.CSS_SELECTOR, "#graph .dygraph-axis-label-y")]
    assert {"eb3 1", "eb5 1", "eb6 0"} <= set(ticks), ticks


MARKUP_NAMES = ["<b id=\"bold\">R & \"C\" 'x'</b>", "<img id=\"image\" src=\"x\" onerror=\"document.title='run'\">"]


def test_names_show_as_typed_and_a_unit_holding_markup_is_refused(live, browser):
    for name in MARKUP_NAMES:
        status, answer = live.request("POST", "/api/runs", {"analog": [0], "volts": True, "rate": 100, "samples": 5})
        assert status == 201
        live.request("PATCH", f"/api/runs/{answer['id']}", {"name": name})
        wait_for(browser, lambda: live.request("GET", f"/api/runs/{answer['id']}")[1]["state"] == "finished",
                 "the run does not finish")
    browser.get(live.url)
    wait_for(browser, lambda: text(browser, "run-name") == MARKUP_NAMES[1], "the run's name is not shown")
    # Overlaid, each series of the legend is named "run: column".
    browser.find_elements(By.CSS_SELECTOR, "#run-list input[type=checkbox]")[0].click()
    legend = lambda: browser.find_element(By.ID, "graph-legend").text  # noqa: E731
    wait_for(browser, lambda: f"{MARKUP_NAMES[0]}: ea0_V" in legend(), "the overlaid run is not in the legend")
    assert f"{MARKUP_NAMES[1]}: ea0_V" in legend()
    fill(browser.find_element(By.ID, "column-form"), name="mV", unit="<b id=unit>", formula="1000 * ea0_V")
    browser.find_element(By.CSS_SELECTOR, "#column-form button").click()
    wait_for(browser, lambda: text(browser, "column-error"), "the unit is not refused")
    assert "pas '<b id=unit>'" in text(browser, "column-error")
    assert browser.find_elements(By.CSS_SELECTOR, "#bold, #image, #unit") == []
    assert browser.title != "run"


def test_the_token_leaves_the_address_bar_for_a_cookie_the_page_cannot_read(live, browser):
    browser.get(live.url)
    assert browser.current_url == live.origin + "/"
    assert browser.find_element(By.ID, "start").text == "Démarrer"
    assert browser.execute_script("return document.cookie;") == ""
    [cookie] = browser.get_cookies()
    assert (cookie["name"], cookie["value"], cookie["httpOnly"], cookie["sameSite"]) == \
        (f"esao3_live_{live.port}", live.token, True, "Strict")


def test_demarrer_waits_for_the_end_of_the_run_recording(live, browser):
    browser.get(live.url)
    assert browser.find_element(By.ID, "start").is_enabled()
    # A run started from another tab: the page learns of it at once.
    status, answer = live.request("POST", "/api/runs", {"analog": [0], "rate": 50})
    assert status == 201
    wait_for(browser, lambda: not browser.find_element(By.ID, "start").is_enabled(), "Démarrer is not disabled")
    # As a page that had not learnt of it yet: the server refuses.
    browser.execute_script("document.querySelector('#start').disabled = false;")
    start_run(browser, analog="0", pace_value="50", end="none")
    wait_for(browser, lambda: text(browser, "message"), "the second run is not refused")
    assert text(browser, "message") == "une mesure est en cours : arrêtez-la avant d'en démarrer une autre"
    browser.refresh()
    wait_for(browser, lambda: text(browser, "state") == "en cours", "the run recording is not shown")
    assert not browser.find_element(By.ID, "start").is_enabled()
    browser.find_element(By.ID, "stop").click()
    finished_run(browser)
    assert browser.find_element(By.ID, "start").is_enabled()


def test_the_server_s_word_on_a_run_it_stopped_is_shown_under_the_recorder_s(start_live, browser, tmp_path):
    live = start_live([], programs=stand_in_recorder(tmp_path, "bad", BAD_ROW))
    browser.get(live.url)
    start_run(browser, analog="0", pace_value="100", end="none")
    finished_run(browser)
    assert text(browser, "report").splitlines() == [
        "esao3-record: 2 samples in 0.020 s, 0 late",
        "esao3-live : esao3-record a écrit une ligne illisible (colonne ea0_V : could not convert string to "
        "float: 'high') : la mesure a été arrêtée là"]


# The analog output ramps from 0 to 5 V in 1 s; input 1 reads a tenth of it.
RAMP = ["wire analog-output -> analog 1 gain 0.1"]


def ramp_run(start_live, browser):
    live = start_live(RAMP, clock="row=10ms")
    browser.get(live.url)
    start_run(browser, analog="1", pace_value="100", end="samples", end_value="100", drive="ramp 0 5 over 1s")
    finished_run(browser)
    return live


def fit_now(browser, **fields):
    """Fits from the page, accepted or refused."""
    fit = browser.find_element(By.ID, "fit-form")
    fill(fit, **fields)
    fit.find_element(By.TAG_NAME, "button").click()
    wait_for(browser, lambda: browser.find_elements(By.CSS_SELECTOR, "#fit-result tr") or text(browser, "fit-error"),
             "no fit shown")


# The pixels drawn on the residuals' canvases.
RESIDUAL_PIXELS = """
let drawn = 0;
for (const canvas of document.querySelectorAll('#residuals canvas')) {
  if (canvas.width === 0 || canvas.height === 0) continue;
  const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  for (let i = 3; i < pixels.length; i += 4) if (pixels[i] > 0) drawn++;
}
return drawn;
"""


@pytest.mark.parametrize("width", [1024, 1366])
def test_a_fit_keeps_the_zoom_and_draws_its_residuals_at_once(start_live, browser, width):
    browser.set_window_size(width, 768)
    ramp_run(start_live, browser)
    # Zoomed as a drag on the curve does it.
    browser.execute_script("esao3Live.graph().updateOptions({dateWindow: [0.2, 0.6]});")
    fit = browser.find_element(By.ID, "fit-form")
    assert Select(fit.find_element(By.NAME, "y")).first_selected_option.text == "ea1_V"
    fill(fit, model="affine", **{"from": "0,2", "to": "0,6"})
    fit.find_element(By.TAG_NAME, "button").click()
    # Read as soon as the table is there, with no resize in between.
    drawn = wait_for(browser, lambda: browser.find_elements(By.CSS_SELECTOR, "#fit-result tr") and
                     browser.execute_script(RESIDUAL_PIXELS), "no residuals drawn")
    assert drawn > 100
    assert browser.execute_script("return esao3Live.graph().xAxisRange();") == pytest.approx([0.2, 0.6])
    table = fit_table(browser)
    assert local_number(table["a"][0]) == pytest.approx(0.5, rel=0.01) and table["a"][2] == "V/s"
    assert table["b"][2] == "V"
    assert not browser.find_elements(By.CSS_SELECTOR, "#fit-warnings li")
    # Neither legend lies over its plot: each is beneath it.
    for plot, legend, series in (("#graph", "#graph-legend", "ea1_V"), ("#residuals .plot", "#residuals .legend", "résidus")):
        assert not browser.find_elements(By.CSS_SELECTOR, f"{plot} .dygraph-legend")
        assert series in browser.find_element(By.CSS_SELECTOR, legend).text
        plot_box, legend_box = (browser.find_element(By.CSS_SELECTOR, selector).rect for selector in (plot, legend))
        assert legend_box["y"] >= plot_box["y"] + plot_box["height"] - 1, (plot, plot_box, legend_box)


def test_a_fit_that_does_not_describe_the_points_says_so_and_a_refused_fit_clears_it(live, browser):
    # The bare card reads 0 V: a decay fitted to a constant.
    status, answer = live.request("POST", "/api/runs", {"analog": [0], "volts": True, "rate": 100, "samples": 20})
    assert status == 201
    browser.get(live.url)
    finished_run(browser)
    fit_now(browser, y="ea0_V", model="exp_decay", **{"from": "", "to": ""})
    warnings = [item.text for item in browser.find_elements(By.CSS_SELECTOR, "#fit-warnings li")]
    assert warnings == ["l'incertitude de A ne peut être estimée : les points ne la déterminent pas",
                        "l'incertitude de B ne peut être estimée : les points ne la déterminent pas",
                        "l'incertitude de tau ne peut être estimée : les points ne la déterminent pas",
                        "tous les y sont égaux : R² n'a pas de sens"]
    assert browser.find_element(By.ID, "fit-warnings").is_displayed()
    table = fit_table(browser)
    assert table["tau"][1:] == ["± non déterminée", "s"] and table["R²"][0] == "non déterminée"
    assert "—" not in text(browser, "fit-result")

    fill(browser.find_element(By.ID, "fit-form"), **{"from": "5", "to": "6"})
    browser.find_element(By.CSS_SELECTOR, "#fit-form button").click()
    wait_for(browser, lambda: text(browser, "fit-error"), "the fit is not refused")
    assert "aucun point n'a son abscisse dans l'intervalle (5, 6)" in text(browser, "fit-error")
    assert text(browser, "fit-result") == "" and not browser.find_elements(By.CSS_SELECTOR, "#fit-warnings li")
    assert not browser.find_elements(By.CSS_SELECTOR, "#residuals canvas")
    assert "Modèle" not in browser.execute_script("return esao3Live.graph().getLabels();")


# What the page writes as a number: tick labels, the legend, latest values, the fit table.
SHOWN_NUMBERS = """
const texts = [...document.querySelectorAll(
  '#latest span, #fit-result td, #graph .dygraph-axis-label, #residuals .dygraph-axis-label, #graph-legend, #residuals .legend')]
  .map((element) => element.textContent);
return texts.concat([...new DOMParser().parseFromString(esao3Live.svg(), 'image/svg+xml').querySelectorAll('text')]
  .map((element) => element.textContent));
"""


def test_a_french_page_writes_every_number_with_a_decimal_comma(start_live, browser):
    ramp_run(start_live, browser)
    fit_now(browser, model="affine", **{"from": "", "to": ""})
    # A point chosen on the curve: the legend shows its values.
    browser.execute_script("esao3Live.graph().setSelection(37); esao3Live.residuals().setSelection(37);")
    texts = browser.execute_script(SHOWN_NUMBERS)
    assert [t for t in texts if re.search(r"[0-9]\.[0-9]", t)] == []
    assert any(re.fullmatch(r"ea1_V = 0,[0-9]{3}", t) for t in texts), texts
    assert any(re.search(r"[0-9],[0-9]", t) for t in text(browser, "graph-legend").split()), text(browser, "graph-legend")
    # Zoomed by a drag, the fit's range is written as the page writes numbers.
    browser.execute_script("esao3Live.graph().updateOptions({dateWindow: [0.25, 0.75]});"
                           "esao3Live.graph().getOption('zoomCallback')(0.25, 0.75);")
    assert browser.find_element(By.NAME, "from").get_attribute("value") == "0,25"


@pytest.mark.parametrize("value_range", [[0.79, 0.81], [0.2, 0.2004], [-3, 1200]])
def test_the_y_axis_never_repeats_a_tick_label(start_live, browser, value_range):
    ramp_run(start_live, browser)
    browser.execute_script(f"esao3Live.graph().updateOptions({{valueRange: {value_range}}});")
    labels = [element.text for element in browser.find_elements(By.CSS_SELECTOR, "#graph .dygraph-axis-label-y")]
    assert len(labels) >= 3 and len(set(labels)) == len(labels), labels


def test_the_y_label_names_the_ticked_columns_units_only(start_live, browser):
    ramp_run(start_live, browser)
    fill(browser.find_element(By.ID, "column-form"), name="P", unit="W", formula="ea1_V * 2")
    browser.find_element(By.CSS_SELECTOR, "#column-form button").click()
    wait_for(browser, lambda: "P" in x_columns(browser), "no column P")
    ylabel = lambda: browser.execute_script("return esao3Live.graph().getOption('ylabel');")  # noqa: E731
    assert ylabel() == "V, W"
    browser.find_element(By.CSS_SELECTOR, "#y-columns input[value=P]").click()
    wait_for(browser, lambda: ylabel() == "V", "the unticked column's unit stays in the label")


def test_the_png_export_is_large_with_its_labels_and_a_legend_beside_the_curves(start_live, browser):
    ramp_run(start_live, browser)
    width, height = browser.execute_async_script(
        "esao3Live.png().then((blob) => createImageBitmap(blob)).then((image) => arguments[0]([image.width, image.height]));")
    assert width >= 1600 and height >= 900
    svg = browser.execute_script("""
      const svg = new DOMParser().parseFromString(esao3Live.svg(1600, 900), 'image/svg+xml');
      const box = svg.querySelector('rect[stroke]');
      return {texts: [...svg.querySelectorAll('text')].map((t) => t.textContent),
              right: +box.getAttribute('x') + +box.getAttribute('width'),
              legend: [...svg.querySelectorAll('text.legend')].map((t) => [t.textContent, +t.getAttribute('x')])};""")
    assert "time_s (s)" in svg["texts"] and "V" in svg["texts"]
    assert [name for name, _ in svg["legend"]] == ["sa_V", "ea1_V"]
    assert all(x > svg["right"] for _, x in svg["legend"])
