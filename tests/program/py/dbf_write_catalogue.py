"""Writes catalogue tables with another dBASE writer, in the current directory.

Run as a script, it writes a small catalogue of all four tables. Imported, it
gives the tables' fields and table(), to write other rows. That writer strips
leading blanks from what it stores ("  1" is stored as "1  ").
"""
import warnings

warnings.simplefilter("ignore")
import dbf  # noqa: E402

ZIP_FIELDS = "ZTAG C(1); ZNAM C(8); ZDN0 C(3); ZTYP C(4); ZDES C(36); ZCSZ C(5); ZRSZ C(5); ZNOF C(3)"
FILE_FIELDS = "FZIP C(8); FDN0 C(3); FNAM C(12); FCSZ C(5); FRSZ C(5); FDAT C(8); FTIM C(8)"
DISK_FIELDS = "DDN0 C(3); DSIZ C(5); DUSE C(5); DRMN C(5)"
TEMP_FIELDS = "FNAM C(12); FCSZ C(5); FRSZ C(5); FDAT C(8); FTIM C(8)"


def table(name, fields, rows):
    t = dbf.Table(name, fields, dbf_type="db3", codepage="cp437")
    t.open(dbf.READ_WRITE)
    for row in rows:
        t.append(row)
    t.close()


def main():
    table("QVZIP.DBF", ZIP_FIELDS,
          [(" ", "GAMES", "  2", "GAME", "Written elsewhere", "  40k", "  90k", "  2"),
           (" ", "ARCHIVER", "  1", "UTIL", "Packer", "  97k", " 201k", "  1")])
    table("QVFIL.DBF", FILE_FIELDS,
          [("ARCHIVER", "  1", "PACK.EXE", "  97k", " 201k", "06-15-93", "14:30:22"),
           ("GAMES", "  2", "TETRIS.EXE", "  30k", "  70k", "01-02-95", "10:00:00"),
           ("GAMES", "  2", "README.TXT", "  10k", "  20k", "01-02-95", "10:00:02")])
    table("QVDSK.DBF", DISK_FIELDS,
          [("  1", "1.44M", " 300k", "1124k"), ("  2", " 720K", " 100k", " 620k")])
    table("QVTFI.DBF", TEMP_FIELDS, [])


if __name__ == "__main__":
    main()
