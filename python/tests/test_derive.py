import math

import numpy as np
import pytest

import esao3
from recordings import EDGES, WALL_CLOCK_EDGES

RECORDING = esao3.parse_csv("time_s,ea0,ea1_V,eb3\n0.0,512,0.25000,1\n0.5,1000,-0.50000,0\n")


# formula -> its values on the two rows of RECORDING
@pytest.mark.parametrize("formula, values", [
    ("2", [2, 2]),
    ("1.5e3", [1500, 1500]),
    # A comma between two digits is a decimal comma, as French writes numbers.
    ("0,2 * ea1_V", [0.05, -0.1]),
    ("1,5e3", [1500, 1500]),
    ("ea0/1000,5", [512 / 1000.5, 1000 / 1000.5]),
    (".5 + 1.", [1.5, 1.5]),
    ("ea0 / 1000", [0.512, 1.0]),
    ("ea0÷1000", [0.512, 1.0]),
    ("ea1_V × 4", [1, -2]),
    ("ea1_V*4", [1, -2]),
    ("1 − ea1_V", [0.75, 1.5]),
    ("2 - 3 - 4", [-5, -5]),
    ("8 / 4 / 2", [1, 1]),
    ("1 + 2 * 3", [7, 7]),
    ("(1 + 2) * 3", [9, 9]),
    ("2 ^ 3 ^ 2", [512, 512]),
    ("2 ** 3", [8, 8]),
    ("-2 ^ 2", [-4, -4]),
    ("(-2) ^ 2", [4, 4]),
    ("2 ^ -1", [0.5, 0.5]),
    ("--ea1_V", [0.25, -0.5]),
    ("3 * -ea1_V", [-0.75, 1.5]),
    ("ea1_V ^ 2", [0.0625, 0.25]),
    ("sqrt(ea0 / 8)", [8, math.sqrt(125)]),
    ("abs(ea1_V)", [0.25, 0.5]),
    ("exp(ln(ea0))", [512, 1000]),
    ("ln(e)", [1, 1]),
    ("sin(pi / 2) + cos(pi)", [0, 0]),
    ("time_s * 2 + eb3", [1, 1]),
    ("  ea0\t- 12 ", [500, 988]),
    ("ln(ea1_V)", [math.log(0.25), math.nan]),
    ("1 / (time_s * 0)", [math.inf, math.inf]),
    # As long as a formula may be: a sum and a product of many terms, a chain of powers
    pytest.param(" + ".join(["ea0"] * 125), [64000, 125000], id="sum-of-125"),
    pytest.param("*".join(["2"] * 125), [2.0 ** 125, 2.0 ** 125], id="product-of-125"),
    pytest.param("^".join(["1"] * 99), [1, 1], id="powers-99"),
])
def test_a_formula_gives_its_column(formula, values):
    derived = esao3.derive(RECORDING, "y", formula)
    assert derived.dtype.names == ("time_s", "ea0", "ea1_V", "eb3", "y")
    assert derived["y"].dtype == np.float64
    np.testing.assert_allclose(derived["y"], values, rtol=1e-12, atol=1e-12)


def test_the_recording_s_own_columns_are_kept_as_they_are():
    derived = esao3.derive(RECORDING, "U_V", "10 * ea1_V")
    for name in RECORDING.dtype.names:
        assert derived.dtype[name] == RECORDING.dtype[name]
        assert derived[name].tolist() == RECORDING[name].tolist()
    assert "U_V" not in RECORDING.dtype.names
    twice = esao3.derive(derived, "P_W", "U_V ^ 2 / R", constants={"R": 10})
    assert twice["P_W"].tolist() == pytest.approx([0.625, 2.5])


def test_an_empty_recording_gives_an_empty_column():
    empty = esao3.parse_csv("time_s,ea0\n")
    assert len(esao3.derive(empty, "y", "ea0 + 1")) == 0


def test_constants_are_numbers_by_name():
    derived = esao3.derive(RECORDING, "I_A", "ea1_V / shunt", constants={"shunt": np.float64(0.5)})
    assert derived["I_A"].tolist() == [0.5, -1.0]


# formula, position, reason
@pytest.mark.parametrize("formula, position, reason", [
    ("__import__('os')", 11, "\"'\" is not part of a formula"),
    ("a.b", 1, "'.' is not part of a formula"),
    ("ea0.real", 3, "'.' is not part of a formula"),
    ("ea1_V[0]", 5, "'[' is not part of a formula"),
    ("'x'", 0, "\"'\" is not part of a formula"),
    ('"x"', 0, "'\"' is not part of a formula"),
    ("sqrt(1, 2)", 6, "',' is not part of a formula here (a decimal comma goes between two digits"),
    ("1,,5", 1, "',' is not part of a formula here"),
    ("1 ,5", 2, "',' is not part of a formula here"),
    ("sqrt(1, 2)", 6, "',' is not part of a formula"),
    ("ea0 = 1", 4, "'=' is not part of a formula"),
    ("lambda: 1", 6, "':' is not part of a formula"),
    ("1+", 2, "a number, a name or '(' is missing at the end"),
    ("", 0, "a number, a name or '(' is missing at the end"),
    ("(1", 2, "')' is missing at the end, for the '(' at position 0"),
    ("sqrt(ea0 2)", 9, "')' is expected, not '2', for the '(' at position 4"),
    ("1)", 1, "')' without its '('"),
    ("2 ea0", 2, "'ea0' follows without an operator"),
    ("2e", 1, "'e' follows without an operator"),
    ("* 2", 0, "a number, a name or '(' is expected, not '*'"),
    ("1 ^^ 2", 3, "a number, a name or '(' is expected, not '^'"),
    ("+1", 0, "a number, a name or '(' is expected, not '+'"),
    ("1 + x", 4, "unknown name 'x': the names are time_s, ea0, ea1_V, eb3, pi, e, and the functions exp, ln"),
    ("__import__", 0, "unknown name '__import__'"),
    ("eval(1)", 0, "unknown name 'eval'"),
    ("log(ea0)", 0, "unknown name 'log'"),
    ("sqrt", 0, "sqrt is a function: its argument goes in parentheses, sqrt(x)"),
    ("ea0(2)", 3, "ea0 is not a function"),
    ("pi(2)", 2, "pi is not a function"),
    ("(" * 101 + "1" + ")" * 101, 100, "the formula is nested more than 100 deep"),
    ("-" * 101 + "1", 100, "the formula is nested more than 100 deep"),
    pytest.param("^".join(["1"] * 101), 200, "the formula is nested more than 100 deep", id="powers-101"),
    pytest.param("^".join(["1"] * 2000), 1000, "a formula is at most 1000 characters long", id="powers-2000"),
    pytest.param("+".join(["1"] * 100_000), 1000, "a formula is at most 1000 characters long", id="sum-100000"),
    pytest.param("+".join(["1"] * 126), 250, "a formula is at most 250 numbers, names and signs", id="sum-126"),
])
def test_a_formula_that_does_not_read_is_refused_where_it_fails(formula, position, reason):
    with pytest.raises(esao3.FormulaError) as raised:
        esao3.derive(RECORDING, "y", formula)
    assert (raised.value.position, raised.value.reason[:len(reason)]) == (position, reason)
    assert isinstance(raised.value, ValueError)
    assert str(raised.value).startswith(f"{raised.value.reason}, at position {position}\n")


@pytest.mark.parametrize("csv, formula, message", [
    (EDGES, "input + 1", "column 'input' does not hold numbers"),
    (WALL_CLOCK_EDGES, "time_utc * 2", "column 'time_utc' does not hold numbers"),
])
def test_a_column_that_holds_no_numbers_is_refused(csv, formula, message):
    with pytest.raises(esao3.FormulaError, match=message):
        esao3.derive(esao3.parse_csv(csv), "y", formula)


@pytest.mark.parametrize("name, constants, message", [
    ("ea0", None, "column 'ea0' is taken already"),
    ("sqrt", None, "column 'sqrt' is taken already"),
    ("pi", None, "column 'pi' is taken already"),
    ("U V", None, "column 'U V' is not a name"),
    ("2x", None, "column '2x' is not a name"),
    ("y", {"ea0": 1}, "constant 'ea0' is taken already"),
    ("y", {"R": "10"}, "constant 'R' must be a finite number, not '10'"),
    ("y", {"R": math.nan}, "constant 'R' must be a finite number"),
    ("y", {"R": True}, "constant 'R' must be a finite number"),
])
def test_a_column_name_or_constant_that_cannot_be_used_is_refused(name, constants, message):
    with pytest.raises(ValueError, match=message):
        esao3.derive(RECORDING, name, "1", constants=constants)


def test_a_long_formula_s_message_shows_it_around_where_it_fails():
    formula = "+".join(["1"] * 100_000)
    with pytest.raises(esao3.FormulaError) as raised:
        esao3.derive(RECORDING, "y", formula)
    assert str(raised.value).splitlines()[1:] == ["  …" + formula[960:1040] + "…", "  " + " " * 41 + "^"]
