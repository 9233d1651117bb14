/*
 * libkorvanedb: the entries of korvanedb.h, compiled into the static korvane_library
 * and exported from this shared one (korvanedb.map lists them).
 */
#include "korvanedb.h"
