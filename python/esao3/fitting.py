"""Fitting a model to a recording's columns, with standard uncertainties."""

from typing import NamedTuple

import numpy as np

from .messages import _, decimal


class Parameter(NamedTuple):
    value: float
    uncertainty: float


def _linear(x, a):
    return a * x


def _affine(x, a, b):
    return a * x + b


def _parabola(x, a, b, c):
    return a * x ** 2 + b * x + c


def _exp_rise(t, A, B, tau):
    return A * (1 - np.exp(-t / tau)) + B


def _exp_decay(t, A, B, tau):
    return A * np.exp(-t / tau) + B


def _sine(x, amplitude, frequency, phase, offset):
    return amplitude * np.sin(2 * np.pi * frequency * x + phase) + offset


# model -> its function of x (of t − t0 for the exponentials), its
# parameters, and each one's unit from x's and y's
_MODELS = {
    "linear": (_linear, ("a",), ("y/x",)),
    "affine": (_affine, ("a", "b"), ("y/x", "y")),
    "parabola": (_parabola, ("a", "b", "c"), ("y/x²", "y/x", "y")),
    "exp_rise": (_exp_rise, ("A", "B", "tau"), ("y", "y", "x")),
    "exp_decay": (_exp_decay, ("A", "B", "tau"), ("y", "y", "x")),
    "sine": (_sine, ("amplitude", "frequency", "phase", "offset"), ("y", "1/x", "rad", "y")),
}
# The parameters without which the model is not itself (no slope, no
# curvature, no step, no swing): one compatible with 0 means the points do
# not show what the model describes. An offset or a phase may be 0 like any
# other value, and b of a parabola is 0 for a fall from rest.
_SHAPING = {"linear": ("a",), "affine": ("a",), "parabola": ("a",), "exp_rise": ("A", "tau"),
            "exp_decay": ("A", "tau"), "sine": ("amplitude", "frequency")}
# Below it, the model leaves much of the points' spread unexplained.
R2_LEVEL = 0.9
# The models linear in their parameters: x's powers, highest first.
_POWERS = {"linear": (1,), "affine": (1, 0), "parabola": (2, 1, 0)}
_EXPONENTIALS = ("exp_rise", "exp_decay")


class Fit:
    """A model fitted to points: called on x, gives the model's curve there.

    model: the model's name; parameters: name -> Parameter(value,
    uncertainty), the uncertainty standard (one sigma, from the residuals);
    units: name -> the parameter's unit, from x's and y's ("" when unknown);
    r2: the coefficient of determination; rms: the residuals' root mean
    square; t0: where t − t0 starts, for the exponentials (None otherwise);
    range: the (x_min, x_max) fitted, or None for all points; points: their
    number; warnings: texts saying why the model may not describe the
    points, empty for a good fit.
    """

    def __init__(self, model, values, uncertainties, t0, fit_range, x, y, units=("", ""), failure=None):
        _, names, unit_rules = _MODELS[model]
        self.model = model
        self.parameters = {name: Parameter(float(value), float(uncertainty))
                           for name, value, uncertainty in zip(names, values, uncertainties)}
        self.units = {name: _unit(rule, *units) for name, rule in zip(names, unit_rules)}
        self.t0 = t0
        self.range = fit_range
        self.points = len(x)
        residuals = y - self(x)
        squares = float(np.sum(residuals ** 2))
        spread = float(np.sum((y - np.mean(y)) ** 2))
        self.r2 = 1 - squares / spread if spread > 0 else float("nan")
        self.rms = float(np.sqrt(squares / len(x)))
        self.warnings = _warnings(self, failure)

    def __call__(self, x):
        function = _MODELS[self.model][0]
        x = np.asarray(x, dtype=np.float64)
        values = [parameter.value for parameter in self.parameters.values()]
        return function(x - self.t0 if self.t0 is not None else x, *values)

    def __repr__(self):
        parameters = ", ".join(f"{name} = {p.value:.6g} ± {p.uncertainty:.2g}"
                               for name, p in self.parameters.items())
        start = f", t0 = {self.t0:.6g}" if self.t0 is not None else ""
        warned = "".join(f"; {warning}" for warning in self.warnings)
        return f"<fit {self.model}: {parameters}{start}; r2 = {self.r2:.6f}, rms = {self.rms:.3g}{warned}>"


def _warnings(fitted, failure):
    warnings = [_("the fit did not converge ({failure}): the values are the last ones tried").format(
        failure=failure)] if failure else []
    for name, (value, uncertainty) in fitted.parameters.items():
        if not np.isfinite(uncertainty):
            warnings.append(_("{name}'s uncertainty cannot be estimated: the points do not determine it").format(
                name=name))
        elif name in _SHAPING[fitted.model] and uncertainty > abs(value):
            warnings.append(_("{name}'s uncertainty exceeds its value: the points do not determine it").format(
                name=name))
    if np.isnan(fitted.r2):
        warnings.append(_("every y is the same: R² means nothing"))
    elif fitted.r2 < R2_LEVEL:
        warnings.append(_("R² is {r2}, below {level}: the model does not describe the points").format(
            r2=decimal(fitted.r2, 2), level=decimal(R2_LEVEL, 1)))
    return warnings


def _unit(rule, x_unit, y_unit):
    """A parameter's unit by its rule ("y/x", "1/x", ...) from x's and y's."""
    if rule == "rad":
        return "rad"
    if rule == "x":
        return x_unit
    if rule == "y":
        return y_unit
    if rule == "1/x" and x_unit == "s":
        return "Hz"
    if not x_unit:
        return y_unit if rule != "1/x" else ""
    power = f"({x_unit})" if any(sign in x_unit for sign in "/·*. ^²³-") else x_unit
    below = f"{power}²" if rule == "y/x²" else power
    return f"{'1' if rule == '1/x' else y_unit or '1'}/{below}"


def fit(x, y, model, range=None, units=("", "")):
    """Fits model to the points (x, y) within range, (x_min, x_max) inclusive;
    units: x's and y's, from which the parameters' are made.

    The models: "linear" y = a·x; "affine" y = a·x + b; "parabola"
    y = a·x² + b·x + c; "exp_rise" y = A·(1 − e^(−(t−t0)/tau)) + B;
    "exp_decay" y = A·e^(−(t−t0)/tau) + B, t0 being the first x within the
    range (not fitted); "sine" y = amplitude·sin(2π·frequency·x + phase) +
    offset, frequency in cycles per unit of x, phase in radians within
    (−π, π], amplitude positive.

    A fit that does not converge gives the last values tried, with a
    warning; so do a shaping parameter (a, A, tau, amplitude, frequency)
    whose uncertainty exceeds its value and an R² below R2_LEVEL.

    Raises ValueError for an unknown model, a range without enough points
    for the model, a NaN or infinity among the points, x and y of different
    lengths, or points the model cannot be fitted to.
    """
    if model not in _MODELS:
        raise ValueError(_("no model {model!r}: the models are {models}").format(
            model=model, models=', '.join(_MODELS)))
    x, y = _points(x, y, range)
    names = _MODELS[model][1]
    if len(x) <= len(names):
        needs = (_("the {model} model needs at least {least} points, the range holds {count}") if range is not None
                 else _("the {model} model needs at least {least} points, there are {count}"))
        raise ValueError(needs.format(model=model, least=len(names) + 1, count=len(x)))
    if model != "linear" and np.ptp(x) == 0:
        raise ValueError(_("the {model} model needs points at more than one x; all are at {x:g}").format(
            model=model, x=x[0]))
    if model in _POWERS:
        values, uncertainties = _least_squares(x, y, _POWERS[model])
        return Fit(model, values, uncertainties, None, range, x, y, units)
    t0 = float(np.min(x)) if model in _EXPONENTIALS else None
    shifted = x - t0 if t0 is not None else x
    start = _exponential_start(shifted, y, model) if t0 is not None else _sine_start(x, y)
    values, uncertainties, failure = _iterated_fit(model, shifted, y, start)
    if model == "sine":
        values = _canonical_sine(values)
    return Fit(model, values, uncertainties, t0, range, x, y, units, failure)


def _points(x, y, fit_range):
    x = np.asarray(x, dtype=np.float64)
    y = np.asarray(y, dtype=np.float64)
    if x.ndim != 1 or x.shape != y.shape:
        raise ValueError(_("x and y must be two columns of one length, not of shapes {x} and {y}").format(
            x=x.shape, y=y.shape))
    for name, values in (("x", x), ("y", y)):
        bad = np.flatnonzero(~np.isfinite(values))
        if len(bad):
            raise ValueError(_("{name} holds {value} at row {row}: every point must be a finite number").format(
                name=name, value=values[bad[0]], row=bad[0]))
    if fit_range is None:
        return x, y
    low, high = fit_range
    if not low <= high:
        raise ValueError(_("range ({low:g}, {high:g}) is empty: its end must not be before its start").format(
            low=low, high=high))
    chosen = (x >= low) & (x <= high)
    if not np.any(chosen):
        raise ValueError(_("no point has its x within the range ({low:g}, {high:g})").format(low=low, high=high))
    return x[chosen], y[chosen]


def _least_squares(x, y, powers):
    """Exact least squares of a model linear in its parameters, and the
    standard uncertainties from the residuals' variance."""
    design = np.column_stack([x ** power for power in powers])
    values, _residuals, rank, _singular = np.linalg.lstsq(design, y, rcond=None)
    if rank < len(powers):
        raise ValueError(_("the points do not determine the model: x takes too few values"))
    residuals = y - design @ values
    variance = np.sum(residuals ** 2) / (len(x) - len(powers))
    covariance = variance * np.linalg.inv(design.T @ design)
    return values, np.sqrt(np.diag(covariance))


def _iterated_fit(model, x, y, start):
    """Levenberg-Marquardt from start, as scipy's curve_fit does it, but
    giving the last values tried when it does not converge: the values, the
    standard uncertainties s²(JᵀJ)⁻¹ with s² = SS_res / (n − p) (infinite
    where JᵀJ cannot be inverted), and why it failed (None when it did not)."""
    # scipy.optimize is loaded only for the fits that need it, not by every
    # program importing esao3.
    from scipy.optimize import leastsq
    function = _MODELS[model][0]
    values, covariance, info, message, status = leastsq(
        lambda parameters: function(x, *parameters) - y, np.asarray(start, dtype=np.float64),
        full_output=True, maxfev=20000)
    if covariance is None:
        uncertainties = np.full(len(values), np.inf)
    else:
        variance = np.sum(info["fvec"] ** 2) / (len(x) - len(values))
        uncertainties = np.sqrt(np.diag(covariance) * variance)
    return values, uncertainties, None if status in (1, 2, 3, 4) else message.strip().rstrip(".")


def _best_linear_part(columns, y):
    """The least-squares coefficients of columns for y, and the residuals' sum
    of squares."""
    design = np.column_stack(columns)
    coefficients = np.linalg.lstsq(design, y, rcond=None)[0]
    return coefficients, float(np.sum((y - design @ coefficients) ** 2))


def _exponential_start(t, y, model):
    """A, B and tau to start from. Given tau the model is linear in A and B,
    so the tau whose best A and B leave the least residual is searched for
    over a wide span of times, from far shorter than the points' span (a
    step) to far longer (the start of a slow charge)."""
    span = float(np.max(t))
    best = None
    for tau in span * np.logspace(-3, 3, 121):
        shape = 1 - np.exp(-t / tau) if model == "exp_rise" else np.exp(-t / tau)
        (A, B), squares = _best_linear_part([shape, np.ones_like(t)], y)
        if best is None or squares < best[0]:
            best = (squares, (A, B, tau))
    return best[1]


def _sine_start(x, y):
    """amplitude, frequency, phase and offset to start from: the frequency of
    the spectrum's highest peak (on the points set on an even grid), made
    finer by the least residual of the best a·sin + b·cos + c near it."""
    order = np.argsort(x)
    x, y = x[order], y[order]
    grid = np.linspace(x[0], x[-1], len(x))
    even = np.interp(grid, x, y)
    spectrum = np.abs(np.fft.rfft(even - np.mean(even)))
    spectrum[0] = 0
    step = grid[1] - grid[0]
    peak = np.fft.rfftfreq(len(grid), step)[np.argmax(spectrum)]
    resolution = 1 / (len(grid) * step)
    best = None
    for frequency in np.linspace(max(peak - resolution, resolution / 4), peak + resolution, 81):
        angle = 2 * np.pi * frequency * x
        (a, b, c), squares = _best_linear_part([np.sin(angle), np.cos(angle), np.ones_like(x)], y)
        if best is None or squares < best[0]:
            best = (squares, (np.hypot(a, b), frequency, np.arctan2(b, a), c))
    return best[1]


def _canonical_sine(values):
    """The same curve with a positive amplitude and a phase within (−π, π]."""
    amplitude, frequency, phase, offset = values
    if amplitude < 0:
        amplitude, phase = -amplitude, phase + np.pi
    if frequency < 0:
        frequency, phase = -frequency, np.pi - phase
    phase = np.pi - (np.pi - phase) % (2 * np.pi)
    return amplitude, frequency, phase, offset
