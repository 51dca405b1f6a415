"""Prints each table named on the command line as another dBASE reader sees it.

One line per table: TABLE <name> <fields as NAME:TYPE:LENGTH,...>; then one
line per record: the record's field values as hex, separated by blanks.
"""
import sys
import warnings

warnings.simplefilter("ignore")
from dbfread import DBF  # noqa: E402

for path in sys.argv[1:]:
    table = DBF(path, raw=True, load=True)
    fields = ",".join(f"{f.name}:{f.type}:{f.length}" for f in table.fields)
    print(f"TABLE {path} {fields}")
    for record in table.records:
        print(" ".join(value.hex() for value in record.values()))
