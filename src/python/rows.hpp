// A family's Python functions as table rows.
//
// Each bind_<family>.cpp keeps its wrappers and, beside them, one row per
// function: the text signature exactly as Python shows it, the docstring
// after the "--" line, and the wrapper. It hands them out through
// `<family>_rows()`; lib.cpp puts every row in the registration order.
#pragma once

#include <span>

#include "python/py.hpp"

namespace olv::py {

struct Row {
    const char* signature;  // "name(params)"
    const char* doc;        // description after the "--" line
    Wrapper fn;
};

using Rows = std::span<const Row>;

}  // namespace olv::py
