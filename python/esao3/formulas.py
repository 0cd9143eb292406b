"""Calculated columns: a formula over a recording's columns, read by a small
grammar of its own into a tree that numpy evaluates. A formula is never run
as Python code, so a class's formula can do nothing but arithmetic.

    sum      = product { ("+" | "-") product }
    product  = unary { ("*" | "/") unary }
    unary    = "-" unary | power
    power    = primary [ "^" unary ]          (right to left: 2^3^2 = 2^9)
    primary  = number | name | function "(" sum ")" | "(" sum ")"

"−", "×", "÷" stand for "-", "*", "/", and "**" for "^". -x^2 is -(x^2).
A number takes a decimal point or, as French writes it, a decimal comma: a
comma between two digits (0,2 * ea0_V); a function takes one argument.
A formula is read once into a tree and evaluated over whole columns, or
over each new batch of a recording's rows, which gives the same values:
every function and operator works row by row.
"""

import math
import numbers
import re

import numpy as np

from .messages import _

_FUNCTIONS = {
    "exp": np.exp,
    "ln": np.log,
    "sqrt": np.sqrt,
    "sin": np.sin,
    "cos": np.cos,
    "abs": np.abs,
}
_CONSTANTS = {"pi": math.pi, "e": math.e}
_OPERATORS = {
    "+": np.add,
    "-": np.subtract,
    "*": np.multiply,
    "/": np.true_divide,
    "^": np.power,
}
_SPELLINGS = {"−": "-", "×": "*", "÷": "/", "**": "^"}
_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
_TOKEN = re.compile(r"""
    (?P<number> (?:[0-9]+(?:\.[0-9]*|,[0-9]+)?|\.[0-9]+) (?:[eE][+-]?[0-9]+)? )
  | (?P<name> [A-Za-z_][A-Za-z0-9_]* )
  | (?P<operator> \*\*|[-+*/^()−×÷] )
""", re.VERBOSE)
# Deeper than any formula of a lesson, and well within Python's recursion.
_MAX_NESTING = 100
# Far longer than any formula of a lesson; they bound the time a formula
# takes to read and to evaluate over a long run.
MAX_LENGTH = 1000
MAX_TOKENS = 250
# Around the place where a long formula fails, what its message shows of it.
_SHOWN = 40


class FormulaError(ValueError):
    """A formula that is refused.

    position: the index in formula of the character where it fails (the
    formula's length when something is missing at its end); reason: what is
    wrong there.
    """

    def __init__(self, formula, position, reason):
        self.formula = formula
        self.position = position
        self.reason = reason
        start = max(0, position - _SHOWN)
        shown = formula[start:position + _SHOWN]
        before = "…" if start > 0 else ""
        after = "…" if position + _SHOWN < len(formula) else ""
        super().__init__(_("{reason}, at position {position}").format(reason=reason, position=position) +
                         f"\n  {before}{shown}{after}\n  {' ' * (len(before) + position - start)}^")


def _tokens(formula):
    """(kind, text, position) of each token, then ("end", "", length)."""
    if len(formula) > MAX_LENGTH:
        raise FormulaError(formula, MAX_LENGTH,
                           _("a formula is at most {most} characters long").format(most=MAX_LENGTH))
    tokens = []
    position = 0
    while position < len(formula):
        if formula[position].isspace():
            position += 1
            continue
        match = _TOKEN.match(formula, position)
        if match is None:
            character = formula[position]
            reason = _("{character!r} is not part of a formula").format(character=character)
            if character == ",":
                reason = _("',' is not part of a formula here (a decimal comma goes between two digits, "
                           "and a function takes one argument)")
            raise FormulaError(formula, position, reason)
        if len(tokens) == MAX_TOKENS:
            raise FormulaError(formula, position,
                               _("a formula is at most {most} numbers, names and signs").format(most=MAX_TOKENS))
        text = match.group()
        tokens.append((match.lastgroup, _SPELLINGS.get(text, text), position))
        position = match.end()
    tokens.append(("end", "", len(formula)))
    return tokens


class _Parser:
    """Recursive descent over the tokens, one method per rule of the grammar;
    the tree's nodes are tuples: ("number", value), ("name", name),
    ("negate", node), ("call", function, node), ("^", base, exponent), and
    ("chain", first, ((operator, node), ...)) for a sum or a product taken
    left to right, so that a long one is a loop and not a deep tree."""

    def __init__(self, formula, names):
        self.formula = formula
        self.names = names
        self.tokens = _tokens(formula)
        self.at = 0
        self.nesting = 0

    def tree(self):
        node = self.sum()
        kind, text, position = self.tokens[self.at]
        if kind != "end":
            what = (_("')' without its '('") if text == ")" else
                    _("{text!r} follows without an operator").format(text=text))
            self.fail(position, what)
        return node

    def fail(self, position, reason):
        raise FormulaError(self.formula, position, reason)

    def peek(self):
        return self.tokens[self.at]

    def take(self):
        token = self.tokens[self.at]
        self.at += 1
        return token

    def is_operator(self, *operators):
        kind, text, _ = self.peek()
        return kind == "operator" and text in operators

    def deeper(self):
        self.nesting += 1
        if self.nesting > _MAX_NESTING:
            self.fail(self.peek()[2], _("the formula is nested more than {deepest} deep").format(deepest=_MAX_NESTING))

    def sum(self):
        self.deeper()
        node = self.chain(self.product, "+", "-")
        self.nesting -= 1
        return node

    def product(self):
        return self.chain(self.unary, "*", "/")

    def chain(self, term, *operators):
        first = term()
        rest = []
        while self.is_operator(*operators):
            operator = self.take()[1]
            rest.append((operator, term()))
        return ("chain", first, tuple(rest)) if rest else first

    def unary(self):
        if self.is_operator("-"):
            self.take()
            self.deeper()
            node = ("negate", self.unary())
            self.nesting -= 1
            return node
        return self.power()

    def power(self):
        base = self.primary()
        if self.is_operator("^"):
            self.take()
            # 1^1^1^... is nested to the right, as parentheses are.
            self.deeper()
            node = ("^", base, self.unary())
            self.nesting -= 1
            return node
        return base

    def primary(self):
        kind, text, position = self.take()
        if kind == "number":
            return ("number", float(text.replace(",", ".")))
        if kind == "name":
            return self.named(text, position)
        if kind == "operator" and text == "(":
            node = self.sum()
            self.closing(position)
            return node
        if kind == "end":
            self.fail(position, _("a number, a name or '(' is missing at the end"))
        return self.fail(position, _("a number, a name or '(' is expected, not {text!r}").format(text=text))

    def named(self, name, position):
        called = self.is_operator("(")
        if name in _FUNCTIONS:
            if not called:
                self.fail(position, _("{name} is a function: its argument goes in parentheses, {name}(x)").format(
                    name=name))
            opening = self.take()[2]
            node = ("call", name, self.sum())
            self.closing(opening)
            return node
        if name not in self.names:
            self.fail(position, _("unknown name {name!r}: the names are {names}, and the functions {functions}").format(
                name=name, names=', '.join(self.names), functions=', '.join(_FUNCTIONS)))
        if self.names[name] is None:
            self.fail(position, _("column {name!r} does not hold numbers").format(name=name))
        if called:
            self.fail(self.peek()[2], _("{name} is not a function").format(name=name))
        return ("name", name)

    def closing(self, opening):
        kind, text, position = self.take()
        if kind == "end":
            self.fail(position, _("')' is missing at the end, for the '(' at position {opening}").format(
                opening=opening))
        if text != ")":
            self.fail(position, _("')' is expected, not {text!r}, for the '(' at position {opening}").format(
                text=text, opening=opening))


def _evaluate(node, values):
    kind = node[0]
    if kind == "number":
        return node[1]
    if kind == "name":
        return values(node[1])
    if kind == "negate":
        return np.negative(_evaluate(node[1], values))
    if kind == "call":
        return _FUNCTIONS[node[1]](_evaluate(node[2], values))
    if kind == "chain":
        result = _evaluate(node[1], values)
        for operator, term in node[2]:
            result = _OPERATORS[operator](result, _evaluate(term, values))
        return result
    return _OPERATORS[kind](_evaluate(node[1], values), _evaluate(node[2], values))


def _check_new_name(name, taken, what):
    if not isinstance(name, str) or not _NAME.fullmatch(name):
        raise ValueError(_("{what} {name!r} is not a name: letters, digits and _, not starting with a digit").format(
            what=what, name=name))
    if name in taken or name in _FUNCTIONS or name in _CONSTANTS:
        raise ValueError(_("{what} {name!r} is taken already").format(what=what, name=name))


def check_column_name(name, taken):
    """ValueError unless name may be a new column beside those taken."""
    _check_new_name(name, taken, "column")


class Formula:
    """A formula read once against the columns it may name ({name: numpy
    dtype}) and the constants ({name: number}); evaluated over any rows of
    those columns. FormulaError (with its position) or ValueError as for
    derive()."""

    def __init__(self, text, columns, constants=None):
        constants = dict(constants or {})
        for constant, value in constants.items():
            _check_new_name(constant, columns, "constant")
            if isinstance(value, bool) or not isinstance(value, numbers.Real) or not math.isfinite(value):
                raise ValueError(_("constant {constant!r} must be a finite number, not {value!r}").format(
                    constant=constant, value=value))
        # name -> its value, None for a column that does not hold numbers
        names = {column: None if np.dtype(kind).kind not in "iuf" else column for column, kind in columns.items()}
        names.update(_CONSTANTS)
        names.update(constants)
        self._columns = set(columns)
        self._names = names
        self._tree = _Parser(text, names).tree()

    def evaluate(self, values, length):
        """The formula's float64 column over length rows, values giving each
        column it names (a structured array, or a dict of columns)."""
        def value(used):
            if used in self._columns:
                return values[used].astype(np.float64)
            return float(self._names[used])

        with np.errstate(all="ignore"):
            return np.broadcast_to(_evaluate(self._tree, value), (length,))


def derive(recording, name, formula, constants=None):
    """A new recording: recording with the column name added, computed by
    formula from its columns, the constants pi and e, and the constants
    given as {name: number} ("R": 10e3).

    A formula is numbers (with a point), names, + - * / (or − × ÷), ^ or **,
    parentheses and the functions exp, ln, sqrt, sin, cos and abs:
    "ea1_V / R", "1000 * ea0_V ^ 2", "ln(abs(ea0_V - 1))", of at most
    MAX_LENGTH characters and MAX_TOKENS numbers, names and signs. A result
    that has no value is NaN or an infinity in its row (ln(0), sqrt(-1)).

    Raises FormulaError (a ValueError) for a formula that cannot be read or
    names what is not there, with the position where it fails; ValueError
    for a column name or constant that cannot be used.
    """
    columns = recording.dtype.names
    _check_new_name(name, columns, "column")
    column = Formula(formula, {c: recording.dtype[c] for c in columns}, constants).evaluate(recording, len(recording))
    derived = np.empty(len(recording), recording.dtype.descr + [(name, np.float64)])
    for existing in columns:
        derived[existing] = recording[existing]
    derived[name] = column
    return derived
