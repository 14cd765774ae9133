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

// A Raises section for a function taking the grid `name` (a literal):
// a wrong array type is a TypeError, a strided array a ValueError; `more`
// continues the ValueError entry (a literal starting "; ...", or "").
#define OLV_DOC_RAISES_ARRAY(name, more)                            \
    "Raises\n"                                                      \
    "------\n"                                                      \
    "TypeError\n"                                                   \
    "    ``" name "`` is not a 2-D NumPy array of the stated dtype.\n" \
    "ValueError\n"                                                  \
    "    ``" name "`` is not C-contiguous" more ".\n"

// A parameter entry for a grid of D8 codes named `name` (a literal).
#define OLV_DOC_FDIR_PARAM(name)                                            \
    name " : ndarray of uint8, shape (rows, cols)\n"                        \
    "    D8 codes as from ``flow_direction_d8``; any byte other than 1 to 8\n" \
    "    means no outflow.\n"

// A Notes section holding the D8 code table.
#define OLV_DOC_D8_NOTES                                                    \
    "Notes\n"                                                               \
    "-----\n"                                                               \
    "D8 codes run counter-clockwise from east, north being the row above:\n" \
    "\n"                                                                    \
    "    4 3 2      0 = no outflow (pit, flat, NaN cell)\n"                 \
    "    5 . 1      odd codes step 1 cell, even codes sqrt(2) cells\n"      \
    "    6 7 8\n"

// Parameters (a DEM read through 3x3 windows, nothing else) and the start
// of Returns for a float64 grid.
#define OLV_DOC_3X3_SECTIONS(cell_size)                                     \
    OLV_DOC_DEM_PARAMS(", which spoil the 3x3 windows they fall in", cell_size) \
    "\n"                                                                    \
    OLV_DOC_RETURNS                                                         \
    "ndarray of float64, shape (rows, cols)\n"

// From the D8 Notes to the start of Examples, for a plain array `name`.
#define OLV_DOC_D8_TAIL(name)                                               \
    OLV_DOC_D8_NOTES                                                        \
    "\n"                                                                    \
    OLV_DOC_RAISES_ARRAY(name, "")                                          \
    "\n"                                                                    \
    OLV_DOC_EXAMPLES
