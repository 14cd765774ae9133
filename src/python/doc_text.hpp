// Recurring pieces of the numpydoc docstrings, as string literals to be
// joined with the text around them.
#pragma once

// The opening of a Parameters section for a DEM and its cell size; `nan`
// says what NaN cells do beyond being missing (a literal, may be "").
#define OLV_DOC_DEM_PARAMS(nan, cell_size)               \
    "Parameters\n"                                      \
    "----------\n"                                      \
    "dem : ndarray of float64, shape (rows, cols)\n"    \
    "    Elevations; NaN marks missing cells" nan ".\n" \
    "cell_size : float\n"                               \
    "    " cell_size ".\n"

#define OLV_DOC_RETURNS "Returns\n-------\n"
#define OLV_DOC_RAISES "Raises\n------\nValueError\n"
#define OLV_DOC_EXAMPLES "Examples\n--------\n>>> import numpy as np, olvanta\n"
