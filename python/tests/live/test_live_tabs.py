"""Runs as every open tab of the page sees them, in Debian's Chromium,
headless: the run list from the server's stream, the form after a reload,
deletion, overlaid runs' curves, and tabs that close."""

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from live_server import SHORT_RUN, LiveServer, finished
from test_live_browser import finished_run, start_run, text, wait_for


def run_list(browser):
    """(name, state) of each run in the page's list, read in one step."""
    return browser.execute_script(
        "return [...document.querySelectorAll('#run-list li')].map((item) =>"
        " [item.querySelector('input[type=text]').value, item.childNodes[1].textContent.trim()]);")


def in_tab(browser, handle, condition):
    browser.switch_to.window(handle)
    return condition()


def test_a_run_started_anywhere_appears_in_every_open_tab(live, browser):
    browser.get(live.url)
    first = browser.current_window_handle
    browser.switch_to.new_window("tab")
    browser.get(live.origin + "/")
    second = browser.current_window_handle
    both = (first, second)

    # From the API, as a class's script starts it.
    status, answer = live.request("POST", "/api/runs", SHORT_RUN)
    assert status == 201
    finished(live, answer["id"])
    for tab in both:
        wait_for(browser, lambda: in_tab(browser, tab, lambda: run_list(browser) == [["run 1", "terminée"]]),
                 "the run is not in every tab")

    # From the second tab's form: the first, which showed the newest run, moves on to it.
    browser.switch_to.window(second)
    start_run(browser, analog="0", pace_value="50", end="none")
    browser.switch_to.window(first)
    # Named in the language of the page that started it.
    wait_for(browser, lambda: run_list(browser) == [["run 1", "terminée"], ["mesure 2", "en cours"]],
             "the run started in the other tab is not listed")
    wait_for(browser, lambda: text(browser, "run-name") == "mesure 2", "the tab does not show the new run")
    assert not browser.find_element(By.ID, "start").is_enabled()
    browser.find_element(By.ID, "stop").click()
    name = browser.find_elements(By.CSS_SELECTOR, "#run-list input[type=text]")[0]
    name.clear()
    name.send_keys("charge\n")
    for tab in both:
        wait_for(browser, lambda: in_tab(browser, tab, lambda: run_list(browser) ==
                                         [["charge", "terminée"], ["mesure 2", "terminée"]]),
                 "a change of the list is not in every tab")
    assert browser.find_element(By.ID, "start").is_enabled()

    # Deleted in the second, gone from the first.
    browser.switch_to.window(second)
    browser.find_elements(By.CSS_SELECTOR, "#run-list button.delete")[1].click()
    browser.find_element(By.CSS_SELECTOR, "#run-list button.yes").click()
    for tab in both:
        wait_for(browser, lambda: in_tab(browser, tab, lambda: run_list(browser) == [["charge", "terminée"]]),
                 "the deleted run is still listed")
    assert [run["name"] for run in live.request("GET", "/api/runs")[1]] == ["charge"]


def form_fields(browser):
    return browser.execute_script(
        "const e = document.querySelector('#run-form').elements;"
        "return Object.fromEntries([...e].filter((field) => field.name)"
        ".map((field) => [field.name, field.type === 'checkbox' ? String(field.checked) : field.value]));")


@pytest.mark.parametrize("edges, fields", [
    (False, {"analog": "1,2", "volts": "false", "digital": "3", "pace": "period", "pace_value": "20ms",
             "end": "none", "drive": "ramp 0 5 over 1s", "leave": "off"}),
    (True, {"digital": "3,5", "edge": "rising", "debounce": "2ms", "events": "100", "quiet": "50s"}),
])
def test_after_a_reload_the_form_shows_the_running_run_s_settings(live, browser, edges, fields):
    browser.get(live.url)
    if edges:
        browser.find_element(By.NAME, "edges").click()
    start_run(browser, **fields)
    wait_for(browser, lambda: text(browser, "state") == "en cours", "the run does not record")
    browser.refresh()
    wait_for(browser, lambda: text(browser, "state") == "en cours", "the run recording is not shown")
    shown = form_fields(browser)
    assert {name: shown[name] for name in fields} == fields
    assert shown["edges"] == str(edges).lower()
    browser.find_element(By.ID, "stop").click()
    finished_run(browser)


def test_deleting_a_run_asks_first(live, browser):
    status, answer = live.request("POST", "/api/runs", SHORT_RUN)
    assert status == 201
    finished(live, answer["id"])
    browser.get(live.url)
    wait_for(browser, lambda: run_list(browser) == [["run 1", "terminée"]], "the run is not listed")

    browser.find_element(By.CSS_SELECTOR, "#run-list button.delete").click()
    wait_for(browser, lambda: browser.find_elements(By.CSS_SELECTOR, "#run-list button.yes"), "nothing asked")
    assert "supprimer ?" in browser.find_element(By.ID, "run-list").text
    browser.find_element(By.CSS_SELECTOR, "#run-list button.no").click()
    assert browser.find_elements(By.CSS_SELECTOR, "#run-list button.yes") == []
    assert len(live.request("GET", "/api/runs")[1]) == 1

    browser.find_element(By.CSS_SELECTOR, "#run-list button.delete").click()
    browser.find_element(By.CSS_SELECTOR, "#run-list button.yes").click()
    wait_for(browser, lambda: run_list(browser) == [], "the run is still listed")
    assert live.request("GET", "/api/runs")[1] == []


def shown_curves(browser):
    return browser.execute_script("return esao3Live.graph().getLabels().slice(1);")


def untick(browser, run_id, column):
    browser.find_element(By.CSS_SELECTOR, f"#y-columns input[data-run='{run_id}'][value='{column}']").click()


def test_overlaid_runs_curves_are_ticked_one_by_one(live, browser):
    for _ in range(2):
        status, answer = live.request("POST", "/api/runs", {**SHORT_RUN, "analog": [0, 1]})
        assert status == 201
        finished(live, answer["id"])
    browser.get(live.url)
    wait_for(browser, lambda: text(browser, "run-name") == "run 2", "the newest run is not shown")
    browser.find_elements(By.CSS_SELECTOR, "#run-list input[type=checkbox]")[0].click()
    wait_for(browser, lambda: shown_curves(browser) == ["run 2: ea0_V", "run 2: ea1_V", "run 1: ea0_V", "run 1: ea1_V"],
             "the overlaid run is not drawn")
    untick(browser, 1, "ea0_V")
    wait_for(browser, lambda: shown_curves(browser) == ["run 2: ea0_V", "run 2: ea1_V", "run 1: ea1_V"],
             "unticking one run's curve does not take that curve alone away")
    untick(browser, 2, "ea1_V")
    wait_for(browser, lambda: shown_curves(browser) == ["run 2: ea0_V", "run 1: ea1_V"],
             "unticking the current run's curve does not take that curve alone away")
    # Each run keeps its ticks when the other is shown.
    Select(browser.find_element(By.ID, "x-column")).select_by_value("time_s")
    untick(browser, 1, "ea0_V")
    wait_for(browser, lambda: shown_curves(browser) == ["run 2: ea0_V", "run 1: ea0_V", "run 1: ea1_V"],
             "ticking a curve again does not bring it back")


def test_a_tab_that_closes_leaves_no_traceback_on_the_server_s_terminal(tmp_path, browser):
    errors = tmp_path / "errors.txt"
    live = LiveServer(tmp_path, errors=errors)
    try:
        browser.get(live.url)
        first = browser.current_window_handle
        start_run(browser, analog="0", pace_value="100", end="none")
        browser.switch_to.new_window("tab")
        browser.get(live.origin + "/")
        wait_for(browser, lambda: int(text(browser, "rows")) > 0, "no rows in the second tab")
        browser.close()
        browser.switch_to.window(first)
        rows = int(text(browser, "rows"))
        # Rows, a change of the list and the end, each sent to every stream still open.
        wait_for(browser, lambda: int(text(browser, "rows")) > rows + 20, "the rows do not go on")
        browser.find_element(By.ID, "stop").click()
        finished_run(browser)
    finally:
        live.close()
    assert "Traceback" not in errors.read_text()


def test_a_new_x_axis_is_drawn_at_once(live, browser):
    # Asked in the same turn of the page's loop as the change, as a test or a
    # script asks right after choosing: no graph was there until the next frame.
    status, answer = live.request("POST", "/api/runs", {**SHORT_RUN, "analog": [0, 1]})
    assert status == 201
    finished(live, answer["id"])
    browser.get(live.url)
    wait_for(browser, lambda: browser.execute_script("return esao3Live.graph() !== null;"), "no graph")
    assert browser.execute_script(
        "const select = document.querySelector('#x-column');"
        "select.value = 'ea0_V';"
        "select.dispatchEvent(new Event('change'));"
        "const graph = esao3Live.graph();"
        "return graph && graph.getOption('xlabel');") == "ea0_V (V)"
