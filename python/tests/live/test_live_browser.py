"""The class's lessons from the page, in Debian's Chromium, headless, on a
virtual card whose clock follows the recording's grid (--clock row=10ms at
100 rows a second): each row reads the bench at its place on the grid."""

import os
import shutil

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

from live_server import capacitor_bench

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
    return WebDriverWait(browser, TIMEOUT, poll_frequency=0.05).until(lambda _: condition(), what)


def text(browser, element_id):
    return browser.find_element(By.ID, element_id).text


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
    live = start_live(capacitor_bench(digital_output_port), clock="row=10ms", programs=str(programs))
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
    if screenshot:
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
        wait_for(browser, lambda: name in [o.text for o in Select(browser.find_element(By.ID, "x-column")).options],
                 f"no column {name}")
    fill(columns, name="bad", unit="", formula="__import__('os')")
    columns.find_element(By.TAG_NAME, "button").click()
    wait_for(browser, lambda: text(browser, "column-error"), "the formula is not refused")
    assert "position 11" in text(browser, "column-error")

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
    wait_for(browser, lambda: text(browser, "message"), "no message")
    assert "119.047 Hz" in text(browser, "message")
    assert browser.find_elements(By.CSS_SELECTOR, "#run-list li") == []
