"""The page read from the back of the room, in Debian's Chromium, headless:
the projector mode on a 1024×768 screen, a laptop's screen zoomed to 150 %,
the status at a size read from afar, and the page printed on A4."""

import base64
import shutil
import subprocess

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.common.print_page_options import PrintOptions

from test_live_browser import edge_run, finished_run, fit_from_page, gate_table, start_run, text, wait_for

# The analog output straight into input 0, and a pendulum through a gate on digital input 2.
BENCH = ["wire analog-output -> analog 0", "gate digital-input 2 pendulum period 1s blocked 40ms at 100ms"]
FORMS = ["#run-form", "#column-form", "#fit-form", "#gates-form"]


def screen(browser, width, height, zoom=1):
    """The page laid out as a browser filling a screen of width×height
    shows it, zoomed: a CSS pixel is zoom pixels of the screen."""
    browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
        "width": round(width / zoom), "height": round(height / zoom), "deviceScaleFactor": zoom, "mobile": False})


def box(browser, selector):
    return browser.execute_script(
        "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
        "return {left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height};",
        selector)


def shown(browser, selector):
    return browser.execute_script("return getComputedStyle(document.querySelector(arguments[0])).display !== 'none';",
                                  selector)


def font_pixels(browser, selector):
    """The font sizes in px of the elements of selector."""
    return browser.execute_script(
        "return [...document.querySelectorAll(arguments[0])].map((e) => parseFloat(getComputedStyle(e).fontSize));",
        selector)


def ramp_with_its_fit(browser, **fields):
    start_run(browser, analog="0", pace_value="100", end="samples", end_value="100", drive="ramp 0 1 over 1s", **fields)
    finished_run(browser)
    assert set(fit_from_page(browser, y="ea0_V", model="affine")) >= {"a", "b", "R²"}


def test_the_projector_mode_on_a_1024_by_768_screen(start_live, browser):
    live = start_live(BENCH, clock="row=10ms")
    browser.get(live.url)
    ramp_with_its_fit(browser)
    screen(browser, 1024, 768)
    browser.find_element(By.ID, "projector").click()
    # dygraphs draws its canvas again once its box has its new size.
    wait_for(browser, lambda: box(browser, "#graph canvas")["width"] >= 0.9 * 1024, "the graph is not across the screen")
    assert all(size >= 24 for size in font_pixels(browser, "#graph .dygraph-axis-label"))
    assert font_pixels(browser, "#graph .dygraph-axis-label"), "no tick labels"
    lines = browser.execute_script("const g = esao3Live.graph();"
                                   "return g.getLabels().slice(1).map((label) => g.getOption('strokeWidth', label));")
    assert len(lines) == 3 and min(lines) >= 3  # sa_V, ea0_V and the model
    assert font_pixels(browser, "#latest")[0] >= 32
    assert not any(shown(browser, form) for form in FORMS + ["#setup"])
    # The curve, as tall as the rest leaves it, and its fit's table on the one screen.
    assert box(browser, "#graph canvas")["height"] >= 768 / 3
    assert box(browser, "#graph")["top"] >= 0 and box(browser, "#fit-result")["bottom"] <= 768
    assert browser.execute_script("return scrollY;") == 0

    browser.find_element(By.ID, "projector").click()
    wait_for(browser, lambda: shown(browser, "#run-form"), "the forms do not come back")
    wait_for(browser, lambda: all(size < 24 for size in font_pixels(browser, "#graph .dygraph-axis-label")),
             "the tick labels stay the projector's")


@pytest.mark.parametrize("width, zoom, columns", [
    (1366, 1.5, 1),
    (1024, 1.5, 1),
    (1366, 1, 2),
])
def test_zoomed_in_the_graph_takes_the_window_s_width(start_live, browser, width, zoom, columns):
    live = start_live(BENCH, clock="row=10ms")
    screen(browser, width, 768, zoom)
    browser.get(live.url)
    start_run(browser, analog="0", pace_value="100", end="samples", end_value="100", drive="ramp 0 1 over 1s")
    finished_run(browser)
    window = width / zoom
    if columns == 1:
        # One column, the view first.
        wait_for(browser, lambda: box(browser, "#graph canvas")["width"] >= 0.85 * window, "the graph is squeezed")
        assert box(browser, "#view")["bottom"] <= box(browser, "#setup")["top"]
    else:
        wait_for(browser, lambda: box(browser, "#graph canvas")["width"] >= 0.6 * window, "the graph is squeezed")
        assert box(browser, "#view")["left"] >= box(browser, "#setup")["right"]
    assert box(browser, "#graph canvas")["right"] <= window


def test_the_state_and_the_trigger_s_wait_read_at_16_px_at_least(live, browser):
    browser.get(live.url)
    start_run(browser, analog="0", pace_value="50", end="none", trigger="ea0:rising:0.5V")
    wait_for(browser, lambda: "en attente" in text(browser, "report"), "no waiting shown")
    assert min(font_pixels(browser, "#status, #status span, #report")) >= 16
    browser.find_element(By.ID, "stop").click()
    wait_for(browser, lambda: text(browser, "state") == "échouée", "the run did not stop")


def printed(pdf, folder):
    """The number of pages of a PDF, and its first page as rows of (r, g, b) at 50 dpi."""
    if not (shutil.which("pdftoppm") and shutil.which("pdfinfo")):
        pytest.skip("poppler-utils is not installed")
    (folder / "page.pdf").write_bytes(pdf)
    info = subprocess.run(["pdfinfo", folder / "page.pdf"], capture_output=True, text=True, check=True, timeout=60)
    [pages] = [int(line.split()[1]) for line in info.stdout.splitlines() if line.startswith("Pages:")]
    subprocess.run(["pdftoppm", "-r", "50", "-singlefile", folder / "page.pdf", folder / "page"], check=True, timeout=60)
    data = (folder / "page.ppm").read_bytes()
    magic, width, height, depth, pixels = data.split(maxsplit=4)
    assert (magic, depth) == (b"P6", b"255")
    width, height = int(width), int(height)
    return pages, [[tuple(pixels[3 * (y * width + x):3 * (y * width + x) + 3]) for x in range(width)]
                   for y in range(height)]


def test_the_page_prints_on_one_a4_page(start_live, browser, tmp_path):
    live = start_live(BENCH, clock="row=10ms")
    browser.get(live.url)
    edge_run(browser, digital="2", edge="rising", events="3")
    assert len(gate_table(browser, mode="pendulum", input="2")) == 1
    browser.find_element(By.NAME, "edges").click()
    ramp_with_its_fit(browser, digital="", edge="both", events="")

    options = PrintOptions()
    options.page_width, options.page_height = 21.0, 29.7
    pdf = base64.b64decode(browser.print_page(options))
    pages, page = printed(pdf, tmp_path)
    assert pages == 1
    # The model's red line across the page's width (a canvas drawn blank has none).
    red = [x for x in range(len(page[0])) if any(r > 150 and g < 90 and b < 90 for r, g, b in (row[x] for row in page))]
    assert red and red[-1] - red[0] >= 0.7 * len(page[0])

    # Laid out for print: no form, the graph, then the fit's table, then the gates'.
    browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": "print"})
    assert not any(shown(browser, form) for form in FORMS + ["#setup", "#runs", "#calculated"])
    assert box(browser, "#graph")["bottom"] <= box(browser, "#fit-result")["top"] <= box(browser, "#gates-table")["top"]
    browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": ""})
