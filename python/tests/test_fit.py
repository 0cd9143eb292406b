import math
import re

import numpy as np
import pytest

import esao3

T = np.linspace(0, 5, 201)


def exp_rise(t, A, B, tau, t0=0.0):
    return A * (1 - np.exp(-(t - t0) / tau)) + B


def exp_decay(t, A, B, tau, t0=0.0):
    return A * np.exp(-(t - t0) / tau) + B


def sine(x, amplitude, frequency, phase, offset):
    return amplitude * np.sin(2 * np.pi * frequency * x + phase) + offset


def uniform_noise(size, amplitude, seed):
    return np.random.default_rng(seed).uniform(-amplitude, amplitude, size)


# model, x, the parameters the points are made with, y
CURVES = [
    ("linear", T, dict(a=-2.5), lambda x: -2.5 * x),
    ("affine", T, dict(a=0.8, b=-0.3), lambda x: 0.8 * x - 0.3),
    ("parabola", T, dict(a=-4.9, b=3.0, c=1.2), lambda x: -4.9 * x ** 2 + 3.0 * x + 1.2),
    # a fast charge, settled long before the end
    ("exp_rise", T, dict(A=0.8, B=0.05, tau=0.2), lambda t: exp_rise(t, 0.8, 0.05, 0.2)),
    ("exp_rise", T, dict(A=1.0, B=0.0, tau=1.0), lambda t: exp_rise(t, 1.0, 0.0, 1.0)),
    # a slow one: 60 s of a 90 s charge, its end never seen
    ("exp_rise", np.linspace(0, 60, 121), dict(A=5.0, B=0.2, tau=90.0),
     lambda t: exp_rise(t, 5.0, 0.2, 90.0)),
    ("exp_decay", T, dict(A=0.8, B=0.2, tau=0.2), lambda t: exp_decay(t, 0.8, 0.2, 0.2)),
    ("exp_decay", np.linspace(0, 450, 151), dict(A=4.0, B=1.0, tau=90.0),
     lambda t: exp_decay(t, 4.0, 1.0, 90.0)),
    # a discharge towards a negative supply
    ("exp_decay", T, dict(A=2.0, B=-1.0, tau=1.0), lambda t: exp_decay(t, 2.0, -1.0, 1.0)),
    ("sine", T, dict(amplitude=0.4, frequency=2.0, phase=0.5, offset=0.5),
     lambda x: sine(x, 0.4, 2.0, 0.5, 0.5)),
    ("sine", np.linspace(0, 2, 400), dict(amplitude=1.5, frequency=50.0, phase=-2.0, offset=0.0),
     lambda x: sine(x, 1.5, 50.0, -2.0, 0.0)),
    # not a whole number of periods, and two only
    ("sine", np.linspace(0, 2.3, 120), dict(amplitude=2.0, frequency=0.9, phase=3.0, offset=-1.0),
     lambda x: sine(x, 2.0, 0.9, 3.0, -1.0)),
]
CURVE_IDS = [f"{model}-{'-'.join(f'{v:g}' for v in values.values())}" for model, _, values, _ in CURVES]


@pytest.mark.parametrize("model, x, expected, curve", CURVES, ids=CURVE_IDS)
def test_a_model_gives_back_the_parameters_of_its_curve(model, x, expected, curve):
    fitted = esao3.fit(x, curve(x), model)
    assert fitted.model == model
    assert list(fitted.parameters) == list(expected)
    for name, value in expected.items():
        assert fitted.parameters[name].value == pytest.approx(value, rel=1e-6, abs=1e-9), name
    assert fitted.r2 == pytest.approx(1)
    assert fitted.rms < 1e-6
    assert fitted.warnings == []
    np.testing.assert_allclose(fitted(x), curve(x), atol=1e-6)


@pytest.mark.parametrize("model, x, expected, curve", CURVES, ids=CURVE_IDS)
def test_noise_leaves_the_parameters_within_1_percent_and_their_uncertainties(model, x, expected, curve):
    clean = curve(x)
    noise = 0.01 * np.ptp(clean)
    fitted = esao3.fit(x, clean + uniform_noise(len(x), noise, seed=3), model)
    # 60 s of a 90 s charge leave A and tau less determined, as their
    # uncertainties say: a few per cent for noise of 1 %
    tolerance = 0.05 if model == "exp_rise" and np.ptp(x) < expected["tau"] else 0.01
    for name, value in expected.items():
        parameter = fitted.parameters[name]
        assert parameter.value == pytest.approx(value, rel=tolerance, abs=0.01 * np.ptp(clean)), name
        assert abs(parameter.value - value) < 4 * parameter.uncertainty + 1e-12, name
    # the noise is even within ±noise: its rms is noise / √3
    assert fitted.rms == pytest.approx(noise / math.sqrt(3), rel=0.2)
    assert fitted.warnings == []


@pytest.mark.parametrize("model, curve, name", [
    ("affine", lambda x: 0.8 * x - 0.3, "a"),
    ("exp_rise", lambda t: exp_rise(t, 1.0, 0.1, 1.0), "tau"),
])
def test_the_uncertainty_is_the_spread_of_the_fitted_values(model, curve, name):
    fits = [esao3.fit(T, curve(T) + uniform_noise(len(T), 0.02, seed), model) for seed in range(200)]
    values = [fitted.parameters[name].value for fitted in fits]
    uncertainties = [fitted.parameters[name].uncertainty for fitted in fits]
    assert np.mean(uncertainties) == pytest.approx(np.std(values), rel=0.2)


def test_t0_is_the_first_x_within_the_range_and_not_fitted():
    t = np.linspace(0, 10, 101)
    # on from 0 s, off from 4 s: the discharge from 4 s on
    y = np.where(t < 4, exp_rise(t, 1.0, 0.0, 0.5), exp_decay(t, exp_rise(4, 1.0, 0.0, 0.5), 0.0, 0.5, t0=4))
    fitted = esao3.fit(t, y, "exp_decay", range=(4, 10))
    assert fitted.t0 == 4.0
    assert list(fitted.parameters) == ["A", "B", "tau"]
    assert fitted.parameters["tau"].value == pytest.approx(0.5)
    assert fitted.parameters["A"].value == pytest.approx(exp_rise(4, 1.0, 0.0, 0.5))
    assert fitted(4.0) == pytest.approx(fitted.parameters["A"].value)
    charge = esao3.fit(t, y, "exp_rise", range=(0.05, 3.95))
    assert charge.t0 == pytest.approx(0.1)
    assert charge.parameters["tau"].value == pytest.approx(0.5)


def test_the_range_holds_its_ends():
    x = np.arange(10.0)
    fitted = esao3.fit(x, 2 * x + np.where((x >= 2) & (x <= 5), 0, 100), "affine", range=(2, 5))
    assert fitted.points == 4
    assert fitted.range == (2, 5)
    assert fitted.parameters["a"].value == pytest.approx(2)


@pytest.mark.parametrize("amplitude, phase", [(-1.0, 0.5), (1.0, 7.0), (1.0, -3.5)])
def test_a_sine_s_amplitude_is_positive_and_its_phase_within_minus_pi_and_pi(amplitude, phase):
    x = np.linspace(0, 3, 300)
    fitted = esao3.fit(x, sine(x, amplitude, 1.0, phase, 0.0), "sine")
    assert fitted.parameters["amplitude"].value > 0
    assert -math.pi < fitted.parameters["phase"].value <= math.pi
    np.testing.assert_allclose(fitted(x), sine(x, amplitude, 1.0, phase, 0.0), atol=1e-6)


def test_linear_models_have_the_textbook_uncertainties():
    x = np.array([1.0, 2.0, 3.0, 4.0])
    y = np.array([2.1, 3.9, 6.2, 7.8])
    fitted = esao3.fit(x, y, "affine")
    residuals = y - fitted(x)
    s = math.sqrt(np.sum(residuals ** 2) / (len(x) - 2))
    spread = np.sum((x - x.mean()) ** 2)
    assert fitted.parameters["a"].uncertainty == pytest.approx(s / math.sqrt(spread))
    assert fitted.parameters["b"].uncertainty == pytest.approx(s * math.sqrt(np.sum(x ** 2) / (len(x) * spread)))
    through_origin = esao3.fit(x, y, "linear")
    s = math.sqrt(np.sum((y - through_origin(x)) ** 2) / (len(x) - 1))
    assert through_origin.parameters["a"] == (pytest.approx(np.sum(x * y) / np.sum(x ** 2)),
                                              pytest.approx(s / math.sqrt(np.sum(x ** 2))))


def test_the_fit_takes_a_recording_s_columns():
    recording = esao3.parse_csv("time_s,ea0\n0.0,100\n0.1,200\n0.2,300\n")
    fitted = esao3.fit(recording["time_s"], recording["ea0"], "affine")
    assert fitted.parameters["a"].value == pytest.approx(1000)
    assert fitted.parameters["b"].value == pytest.approx(100)
    assert "affine" in repr(fitted) and "a = 1000" in repr(fitted)


@pytest.mark.parametrize("x, y, model, fit_range, message", [
    (T, T, "cubic", None, "no model 'cubic': the models are linear, affine, parabola, exp_rise"),
    (T[:3], T[:3], "exp_rise", None, "the exp_rise model needs at least 4 points, there are 3"),
    (T, T, "sine", (1.0, 1.05), "the sine model needs at least 5 points, the range holds 3"),
    (T[:1], T[:1], "linear", None, "the linear model needs at least 2 points, there are 1"),
    (T, T, "affine", (6, 7), r"no point has its x within the range \(6, 7\)"),
    (T, T, "affine", (2, 1), r"range \(2, 1\) is empty"),
    (np.append(T, np.nan), np.append(T, 1), "affine", None, "x holds nan at row 201"),
    (T, np.where(T == 1, np.nan, T), "affine", (2, 3), "y holds nan at row 40"),
    (T, np.where(T == 1, np.inf, T), "linear", None, "y holds inf at row 40"),
    (T, T[:-1], "affine", None, "x and y must be two columns of one length"),
    (np.ones(5), np.arange(5.0), "affine", None, "needs points at more than one x; all are at 1"),
    (np.zeros(5), np.arange(5.0), "linear", None, "the points do not determine the model"),
])
def test_points_that_cannot_be_fitted_are_refused(x, y, model, fit_range, message):
    with pytest.raises(ValueError, match=message):
        esao3.fit(x, y, model, range=fit_range)


def test_r2_measures_the_spread_about_the_mean():
    # A flat line far from 0: the model explains none of its noise, however
    # small the noise is beside the line's height.
    fitted = esao3.fit(T, 100 + uniform_noise(len(T), 0.01, seed=5), "affine")
    assert abs(fitted.r2) < 0.05
    assert fitted.parameters["b"].value == pytest.approx(100, abs=0.01)


LINE = np.linspace(0, 1, 50)
# A diode's current against its voltage: an exponential of U, not of a time from t0.
DIODE_U = np.linspace(0, 0.8, 200)
DIODE_I = 1e-12 * (np.exp(DIODE_U / (1.75 * 0.02585)) - 1)


# x, y, model, the warnings expected (each a pattern, in order)
DEGENERATE = [
    # the frequency runs down to 0 as the amplitude grows without end
    (LINE, LINE, "sine", [r"the fit did not converge \(Number of calls to function has reached maxfev = 20000\): "
                          "the values are the last ones tried", "amplitude's uncertainty cannot be estimated",
                          "frequency's uncertainty cannot be estimated", "phase's uncertainty cannot be estimated",
                          "offset's uncertainty cannot be estimated"]),
    (T, 3 + uniform_noise(len(T), 0.01, seed=1), "exp_decay",
     ["A's uncertainty exceeds its value: the points do not determine it", "tau's uncertainty exceeds its value",
      r"R² is 0.00, below 0.9: the model does not describe the points"]),
    (DIODE_U, DIODE_I, "exp_rise", ["A's uncertainty exceeds its value", "tau's uncertainty exceeds its value",
                                    r"R² is 0.30, below 0.9"]),
    (T, np.full(len(T), 2.0), "exp_decay", ["A's uncertainty cannot be estimated", "B's uncertainty cannot be estimated",
                                           "tau's uncertainty cannot be estimated", "every y is the same: R² means nothing"]),
    (T, np.full(len(T), 2.0), "affine", ["every y is the same: R² means nothing"]),
    (T, 1 + uniform_noise(len(T), 0.01, seed=2), "linear", [r"R² is -\d+\.\d\d, below 0.9"]),
]


@pytest.mark.parametrize("x, y, model, expected", DEGENERATE,
                         ids=["sine-on-a-line", "decay-on-a-constant", "exp-on-a-diode", "decay-on-one-value",
                              "affine-on-one-value", "through-0-on-a-constant"])
def test_a_fit_that_does_not_describe_the_points_says_why(x, y, model, expected):
    fitted = esao3.fit(x, y, model)
    assert len(fitted.warnings) == len(expected), fitted.warnings
    for warning, pattern in zip(fitted.warnings, expected):
        assert re.match(pattern, warning), warning
    assert all(warning in repr(fitted) for warning in fitted.warnings)
    assert len(fitted.parameters) == len(esao3.fit(T, T, model).parameters)


@pytest.mark.parametrize("model, units, expected", [
    ("exp_rise", ("s", "V"), {"A": "V", "B": "V", "tau": "s"}),
    ("exp_decay", ("s", "°C"), {"A": "°C", "B": "°C", "tau": "s"}),
    ("affine", ("A", "V"), {"a": "V/A", "b": "V"}),
    ("linear", ("s", "count"), {"a": "count/s"}),
    ("linear", ("", "V"), {"a": "V"}),
    ("linear", ("s", ""), {"a": "1/s"}),
    ("linear", ("m/s", "N"), {"a": "N/(m/s)"}),
    ("parabola", ("s", "m"), {"a": "m/s²", "b": "m/s", "c": "m"}),
    ("sine", ("s", "V"), {"amplitude": "V", "frequency": "Hz", "phase": "rad", "offset": "V"}),
    ("sine", ("m", "V"), {"amplitude": "V", "frequency": "1/m", "phase": "rad", "offset": "V"}),
    ("affine", ("", ""), {"a": "", "b": ""}),
])
def test_the_parameters_take_their_units_from_the_columns(model, units, expected):
    assert esao3.fit(T, 2 + np.sin(T) + T, model, units=units).units == expected


def test_without_units_the_parameters_have_none():
    assert esao3.fit(T, T, "exp_rise").units == {"A": "", "B": "", "tau": ""}
