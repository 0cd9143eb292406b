"""The messages a person reads, from the catalogs the driver's programs use
(the domain esao3): in the language of the request being answered, else in
the environment's (LANGUAGE, LC_ALL, LC_MESSAGES, LANG). Each is written in
English in the code, as _("..."), and formatted once translated."""

import contextvars
import functools
import gettext
import os
import re

DOMAIN = "esao3"
# ll or lll, then _CC, .codeset, @modifier or :another: fr, fr_BE@euro, C.UTF-8, fr:en.
_LANGUAGE_CODE = re.compile(r"([a-z]{2,3}|C)([_.@:]|$)")
# The language of the page's request being answered; None outside one.
language = contextvars.ContextVar("language", default=None)


def _catalog_folder():
    """share/locale beside the bin/ of the programs run: a build's own, where
    ESAO3_PROGRAMS names one, else the system's."""
    from .programs import PROGRAMS_VARIABLE
    folder = os.environ.get(PROGRAMS_VARIABLE)
    return os.path.join(os.path.dirname(os.path.normpath(folder)), "share", "locale") if folder else None


@functools.lru_cache(maxsize=None)
def _translation(folder, languages):
    return gettext.translation(DOMAIN, folder, languages=languages, fallback=True)


def languages():
    """The languages asked, in order, as LANGUAGE lists them: fr, or the
    environment's; None for gettext's own choice. A name with no language
    code (LANG=french) asks for none: Python's gettext would take it as an
    alias of fr_FR, where the C library of the programs, without such a
    locale, speaks English."""
    asked = language.get()
    if asked:
        return (asked,)
    for variable in ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"):
        value = os.environ.get(variable)
        if value:
            return tuple(value.split(":")) if _LANGUAGE_CODE.match(value) else ("C",)
    return None


def _(text):
    return _translation(_catalog_folder(), languages()).gettext(text)


def pgettext(context, text):
    """text as it reads in the place that context names, where the same
    English is worded otherwise elsewhere."""
    return _translation(_catalog_folder(), languages()).pgettext(context, text)


def decimal(value, digits):
    """A number to so many decimals, with the decimal mark of the language."""
    return f"{value:.{digits}f}".replace(".", pgettext("decimal mark", "."))


def N_(text):
    """Marks a text for the catalogs where it is named; it is translated where it is used, with _()."""
    return text


def translations(language):
    """{English text: its translation} of the whole catalog of a language,
    a text shown in one place keyed by its context and the text, parted by U+0004."""
    catalog = getattr(_translation(_catalog_folder(), (language,)), "_catalog", {})
    return {text: translated for text, translated in catalog.items() if text and isinstance(text, str)}
