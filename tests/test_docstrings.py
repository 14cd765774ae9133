"""Every registered function explains itself: numpydoc sections and examples that run.

Each docstring must hold a Parameters, a Returns and an Examples section, and every example in
it must give the output it shows under doctest (numpy as np and olvanta in the globals). Cloud
examples that would reach the network carry ``# doctest: +SKIP``.
"""
import doctest

import numpy as np
import pytest

import olvanta

NAMES = [n for n in vars(olvanta) if not n.startswith("__") and callable(getattr(olvanta, n))]

# slope's whole docstring is fixed text in the Google form ("Args:" / "Returns:"), kept verbatim.
FIXED_TEXT = {"slope"}


def section(doc, title):
    return f"\n{title}\n{'-' * len(title)}\n" in doc


@pytest.mark.parametrize("name", NAMES)
def test_docstring_has_numpydoc_sections(name):
    doc = getattr(olvanta, name).__doc__
    if name in FIXED_TEXT:
        assert "Args:" in doc and "Returns:" in doc
        return
    missing = [t for t in ("Parameters", "Returns", "Examples") if not section(doc, t)]
    assert missing == [], f"{name}: missing {missing}"
    assert ">>> " in doc


@pytest.mark.parametrize("name", NAMES)
def test_docstring_examples_run(name):
    fn = getattr(olvanta, name)
    parser = doctest.DocTestParser()
    test = parser.get_doctest(fn.__doc__, {"np": np, "olvanta": olvanta}, name, None, 0)
    if name not in FIXED_TEXT:
        assert test.examples, f"{name}: no examples"
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    out = []
    runner.run(test, out=out.append)
    assert runner.failures == 0, "".join(out)
