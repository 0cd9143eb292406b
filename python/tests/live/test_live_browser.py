"""The class's lessons from the page, in Debian's Chromium, headless, each on a
virtual card set up by the lesson's own settings file in docs/lessons, on a
clock that makes every run read the same bench at the same rows."""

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
from live_server import BAD_ROW, LESSONS, blockings_seen, digital_input_polls, stand_in_recorder, with_card_times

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


def fitted_parameters(browser):
    rows = browser.find_elements(By.CSS_SELECTOR, "#fit-result tr")[1:]
    return {row.find_elements(By.TAG_NAME, "td")[0].text: row.find_elements(By.TAG_NAME, "td")[1].text
            for row in rows}


def start_run(browser, **fields):
    fill(browser.find_element(By.ID, "run-form"), **fields)
    browser.find_element(By.ID, "start").click()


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
    return [dict(zip(names, (float(cell.text) for cell in row.find_elements(By.TAG_NAME, "td")))) for row in rows]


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
    fill(fit, y="ea0_V", model="exp_rise", **{"from": "0", "to": "5"})
    fit.find_element(By.TAG_NAME, "button").click()
    wait_for(browser, lambda: browser.find_elements(By.CSS_SELECTOR, "#fit-result tr"), "no fit shown")
    parameters = fitted_parameters(browser)
    assert float(parameters["tau"]) == pytest.approx(R * C, rel=0.01)
    assert float(parameters["R²"]) > 0.999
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
    assert float(fitted_parameters(browser)["a"]) == pytest.approx(resistance, rel=0.01)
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
    assert "ea1_V = 0.788" in latest and "I_A = 0.0917" in latest
    parameters = fit_from_page(browser, y="lnI", model="affine", **{"from": "0.7", "to": "0.8"})
    assert 1 / (float(parameters["a"]) * 0.02585) == pytest.approx(1.752, abs=0.01)
    assert float(parameters["R²"]) > 0.999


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


def test_the_flag_lesson_times_its_two_gates(start_live, browser, tmp_path):
    # The card's clock moves 100 us at each poll, from the recording's
    # first: the flag falls at the same polls at every run. The recorder's
    # time_s is the PC's, so the card's times are taken from the access log.
    log = tmp_path / "access.log"
    live = start_live(LESSONS / "flag.lab", clock="row=100us", sim_options=["--log", str(log)])
    browser.get(live.url)
    edge_run(browser, digital="3,5", events="4")
    csv = fetched(browser, "CSV")
    [passage] = gate_table(browser, mode="two_gates", first="3", second="5", length="0.5")
    live.close()

    recording = esao3.parse_csv(csv)
    assert list(zip(recording["input"], recording["state"])) == [("eb3", 1), ("eb3", 0), ("eb5", 1), ("eb5", 0)]
    # The page's table is its run's, to the digits it shows.
    [pc] = esao3.gates(recording, "two_gates", first=3, second=5, distance=0.5)
    assert passage["interval_s"] == pytest.approx(pc["interval_s"], rel=1e-5)
    assert passage["speed_m_s"] == pytest.approx(0.5 / passage["interval_s"], rel=1e-5)
    # On the card's clock: each change at the first poll at or after its time in the file.
    [card] = esao3.gates(with_card_times(recording, digital_input_polls(log)), "two_gates",
                         first=3, second=5, distance=0.5)
    assert (card["first_blocked_at_s"], card["interval_s"]) == pytest.approx((1.2020, 0.1758), abs=1e-9)
    assert card["speed_m_s"] == pytest.approx(0.5 / 0.1758, rel=1e-9)


PENDULUM = ["gate digital-input 2 pendulum period 1.5s blocked 40ms at 100ms"]


def test_a_pendulum_s_period_on_the_real_clock_within_the_polls(start_live, browser, tmp_path):
    # The page's period is the PC's time from a blocking to the second after
    # it: off by at most the time between the polls around each blocking,
    # which the access log shows, and the moment between a poll and its
    # time being taken (1 ms allowed for a loaded machine).
    log = tmp_path / "access.log"
    live = start_live(PENDULUM, sim_options=["--log", str(log)])
    browser.get(live.url)
    edge_run(browser, digital="2", edge="rising", events="5")
    periods = gate_table(browser, mode="pendulum", input="2")
    live.close()
    assert len(periods) == 2
    seen = blockings_seen(digital_input_polls(log), 2)
    assert len(seen) == 5
    for before, at in seen:  # the card's blockings, every 0.75 s from 0.1 s
        due = 0.1 + 0.75 * math.floor((at - 0.1) / 0.75 + 1e-9)
        assert before < due <= at + 1e-9
    bound = max(at - before for before, at in seen) + 0.001
    for row in periods:
        assert abs(row["period_s"] - 1.5) <= bound, (periods, bound)


def test_a_pendulum_s_period_is_exact_on_the_card_s_row_clock(start_live, browser, tmp_path):
    log = tmp_path / "access.log"
    live = start_live(PENDULUM, clock="row=1ms", sim_options=["--log", str(log)])
    browser.get(live.url)
    edge_run(browser, digital="2", edge="rising", events="5")
    recording = esao3.parse_csv(fetched(browser, "CSV"))
    assert len(gate_table(browser, mode="pendulum", input="2")) == 2
    live.close()
    card = esao3.gates(with_card_times(recording, digital_input_polls(log)), "pendulum", input=2)
    assert card["blocked_at_s"] == pytest.approx([0.1, 1.6], abs=1e-9)
    assert card["period_s"] == pytest.approx([1.5, 1.5], abs=1e-9)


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
    legend = lambda: browser.find_element(By.CSS_SELECTOR, "#graph .dygraph-legend").text  # noqa: E731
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
    # A run started from another tab, which this page does not know of yet.
    status, answer = live.request("POST", "/api/runs", {"analog": [0], "rate": 50})
    assert status == 201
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
