"""The page in the browser's language, French or English: its words, the
refusals of the server and of the recorder, each beside the field it
concerns, and the decimal comma of a French user in times, levels and
formulas."""

import shutil

import pytest
from selenium.webdriver.common.by import By

from live_server import chromium, quit_chromium
from test_live_browser import fill, refusal, start_run, text, wait_for, x_columns

# language, then what the page shows in it
LANGUAGES = {
    "fr": {"start": "Démarrer", "samples": "il faut un nombre entier à partir de 1",
           "rate": "une fréquence est un nombre de points par seconde au-dessus de 0",
           "duration": "une durée est un nombre de secondes au-dessus de 0",
           "trigger": "le seuil est un nombre de points, ou des volts suivis de V",
           "formula": "nom inconnu 'x'", "position": "à la position 0",
           "fit": "range est [de, à], deux nombres", "waiting": "en attente", "name": "mesure 1"},
    "en": {"start": "Start", "samples": "it must be a whole number from 1",
           "rate": "a rate is a number of samples per second above 0",
           "duration": "a time is a number of seconds above 0",
           "trigger": "the level must be a count, or volts with a V suffix",
           "formula": "unknown name 'x'", "position": "at position 0",
           "fit": "range is [from, to], two numbers", "waiting": "waiting", "name": "run 1"},
}


@pytest.fixture(params=sorted(LANGUAGES))
def speaking(request):
    """(browser, words): Chromium in one language, and what the page shows in it."""
    if not (shutil.which("chromium") and shutil.which("chromedriver")):
        pytest.skip("Debian's chromium and chromium-driver are not installed")
    driver = chromium(request.param)
    yield driver, LANGUAGES[request.param]
    quit_chromium(driver)


def refusal_beside(browser, form_id, field):
    """The refusal shown beside the field of the form, or ""."""
    notes = browser.find_elements(By.CSS_SELECTOR, f"#{form_id} .refusal[data-field='{field}']")
    return notes[0].text if notes else ""


# the run form's fields, the field a refusal is beside, the words of the refusal
REFUSED_RUNS = [
    ({"pace_value": "100", "end": "samples", "end_value": "2,5"}, "end_value", "samples"),
    ({"pace_value": "cent", "end": "none"}, "pace_value", "rate"),
    ({"pace_value": "100", "end": "duration", "end_value": "5 s"}, "end_value", "duration"),
    ({"pace_value": "100", "end": "none", "trigger": "ea0:rising:0,5 V"}, "trigger", "trigger"),
]


@pytest.mark.parametrize("fields, field, words", REFUSED_RUNS)
def test_bad_input_is_refused_beside_its_field_in_the_browser_s_language(live, speaking, fields, field, words):
    browser, language = speaking
    browser.get(live.url)
    assert browser.find_element(By.ID, "start").text == language["start"]
    start_run(browser, analog="0", **fields)
    wait_for(browser, lambda: refusal_beside(browser, "run-form", field), f"no refusal beside {field}")
    assert language[words] in refusal_beside(browser, "run-form", field)
    assert text(browser, "message") == ""
    # Nothing recorded: the run was refused, not started with the field dropped.
    assert live.request("GET", "/api/runs")[1] == []
    # The next start clears it.
    start_run(browser, analog="0", pace_value="100", end="samples", end_value="5", trigger="")
    finished(browser)
    assert text(browser, "run-name") == language["name"]
    assert refusal_beside(browser, "run-form", field) == ""


def finished(browser):
    wait_for(browser, lambda: text(browser, "state") in ("terminée", "finished"), "the run does not finish")


def test_a_decimal_comma_is_taken_in_times_levels_and_formulas(live, speaking):
    browser, language = speaking
    browser.get(live.url)
    # Input 0 reads 0 V on the bare virtual card: the trigger at 0,5 V waits.
    start_run(browser, analog="0", pace_value="0,5", end="duration", end_value="0,5s", trigger="ea0:rising:0,5V")
    wait_for(browser, lambda: language["waiting"] in text(browser, "report") or refusal(browser, "run-form", "message"),
             "the run does not wait for its trigger")
    assert refusal(browser, "run-form", "message") == ""
    browser.find_element(By.ID, "stop").click()
    wait_for(browser, lambda: text(browser, "state") in ("échouée", "failed"), "the run did not stop")
    start_run(browser, analog="0", pace_value="100", end="duration", end_value="0,5s", trigger="")
    finished(browser)
    status, run = live.request("GET", "/api/runs/2")
    assert status == 200 and run["rows"] == 50
    form = browser.find_element(By.ID, "column-form")
    fill(form, name="U_V", unit="V", formula="0,2 * ea0_V")
    form.find_element(By.TAG_NAME, "button").click()
    wait_for(browser, lambda: "U_V" in x_columns(browser) or refusal(browser, "column-form", "column-error"),
             "the column is not added")
    assert refusal(browser, "column-form", "column-error") == ""
    fill(form, name="V_V", unit="V", formula="x")
    form.find_element(By.TAG_NAME, "button").click()
    wait_for(browser, lambda: refusal_beside(browser, "column-form", "formula"), "the formula is not refused")
    assert language["formula"] in refusal_beside(browser, "column-form", "formula")
    assert language["position"] in refusal_beside(browser, "column-form", "formula")


def test_a_refused_fit_is_in_the_browser_s_language(live, speaking):
    browser, language = speaking
    status, answer = live.request("POST", "/api/runs", {"analog": [0], "volts": True, "rate": 100, "samples": 5})
    assert status == 201
    wait_for(browser, lambda: live.request("GET", "/api/runs/1")[1]["state"] == "finished", "the run does not finish")
    browser.get(live.url)
    wait_for(browser, lambda: browser.find_elements(By.CSS_SELECTOR, "#fit-form [name=y] option"), "no column to fit")
    # A bound that is no number is refused, not dropped; 0,5 is one.
    fill(browser.find_element(By.ID, "fit-form"), **{"from": "un", "to": "0,5"})
    browser.find_element(By.CSS_SELECTOR, "#fit-form button").click()
    wait_for(browser, lambda: refusal_beside(browser, "fit-form", "from"), "the fit is not refused beside its range")
    assert language["fit"] in refusal_beside(browser, "fit-form", "from")
