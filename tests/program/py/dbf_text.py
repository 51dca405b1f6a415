"""Prints one field of every record of a table as dbfread decodes it on its
own, from the table's language driver byte (no encoding given): one line per
record, UTF-8. Arguments: TABLE FIELD."""
import sys
import warnings

warnings.simplefilter("ignore")
from dbfread import DBF  # noqa: E402

table, field = sys.argv[1], sys.argv[2]
for record in DBF(table, load=True):
    sys.stdout.buffer.write(record[field].encode("utf-8") + b"\n")
