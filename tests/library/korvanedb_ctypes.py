"""The embedding library from another language: Python loads libkorvanedb with ctypes,
opens an environment, runs korvanedb_query, lists the databases and closes.

Usage: korvanedb_ctypes.py <path of libkorvanedb.so>; exit status 0 when every check
held.
"""
import ctypes
import sys
import tempfile


def load(path):
    lib = ctypes.CDLL(path)
    lib.korvanedb_open.argtypes = [ctypes.c_char_p, ctypes.c_uint64]
    lib.korvanedb_open.restype = ctypes.c_void_p
    lib.korvanedb_close.argtypes = [ctypes.c_void_p]
    lib.korvanedb_close.restype = None
    # Returned texts are taken as addresses, so they can be released.
    lib.korvanedb_query.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]
    lib.korvanedb_query.restype = ctypes.c_void_p
    lib.korvanedb_list_databases.argtypes = [ctypes.c_char_p]
    lib.korvanedb_list_databases.restype = ctypes.c_void_p
    lib.korvanedb_free.argtypes = [ctypes.c_void_p]
    lib.korvanedb_free.restype = None
    return lib


def text(lib, address):
    """The returned text, released; None for NULL."""
    if not address:
        return None
    value = ctypes.string_at(address).decode("utf-8")
    lib.korvanedb_free(address)
    return value


def main():
    lib = load(sys.argv[1])
    failures = []

    def expect(got, wanted, what):
        if got != wanted:
            failures.append(f"{what}: got {got!r}, expected {wanted!r}")

    with tempfile.TemporaryDirectory() as folder:
        data = f"{folder}/data".encode()
        env = lib.korvanedb_open(data, 1 << 30)
        if not env:
            print("FAILED: korvanedb_open", file=sys.stderr)
            return 1
        query = lambda database, gremlin: text(  # noqa: E731
            lib, lib.korvanedb_query(env, database, gremlin.encode()))
        expect(query(b"default", "g.addV('Note').property('title','caf\u00e9').count()"), "[1]",
               "a write")
        expect(query(b"default", "g.V().values('title')"), '["caf\u00e9"]', "a read")
        expect(query(b"default", "g.V().nosuchstep()")[:8], '["ERROR:', "a failure row")
        expect(query(b"", "g.V()"), None, "an empty database name")
        expect(query(b"notes", "g.V().count()"), "[0]", "a second database")
        listed = text(lib, lib.korvanedb_list_databases(data))
        expect(sorted(listed.strip("[]").split(",")), ['"default"', '"notes"'], "the listing")
        lib.korvanedb_close(env)
        lib.korvanedb_close(None)

    for failure in failures:
        print("FAILED:", failure, file=sys.stderr)
    if not failures:
        print("all checks held")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
