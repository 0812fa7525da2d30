#!/usr/bin/env python3
"""Writes the seed corpora fuzz/corpus/<target>/ (run once; the files are
committed). Small real-looking files and the awkward cases of the format
tests. Re-running rewrites the seeds and keeps whatever libFuzzer added.

    /usr/bin/python3 fuzz/make-seeds.py [QSF_FUZZ_TABLES]

What comes from the C++ tables (the defaults' settings file, the number of
classes) is asked of the qsf_fuzz_tables program of a build (default: the
first of build-gui/, build/ that has one), so a new class needs no edit here.
"""
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def tables_program():
    if len(sys.argv) > 1:
        return sys.argv[1]
    for build in ("build-gui", "build"):
        path = os.path.join(ROOT, build, "fuzz", "qsf_fuzz_tables")
        if os.access(path, os.X_OK):
            return path
    sys.exit("make-seeds: no qsf_fuzz_tables built (cmake --build --preset gui --target "
             "qsf_fuzz_tables), or name it")


TABLES = tables_program()


def tables(what):
    return subprocess.run([TABLES] + what.split(), check=True, capture_output=True).stdout


CLASSES = int(tables("class-count"))


def put(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("latin-1")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def head(path, lines):
    with open(os.path.join(ROOT, path), "rb") as f:
        return b"".join(f.readlines()[:lines])


def crlf(data):
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


# --- forcing reader -------------------------------------------------------
T = "forcing_reader"
real = head("examples/urban-year/urban-year.csv", 50)
put(T, "urban-day.csv", real)
put(T, "urban-day-crlf.csv", crlf(real))
put(T, "meadow-three-columns.csv", head("examples/meadow-at-neu/at-neu-2010-07.csv", 30))
put(T, "empty.csv", "")
put(T, "header-only.csv", "Date,Qstar\n--,W m-2\n")
put(T, "header-one-line.csv", "Date,Qstar")
put(T, "no-comma-header.csv", "Date,Qstar\nW m-2\n2017/01/01 00:00,1\n2017/01/01 01:00,2\n")
put(T, "missing.csv",
    "Date,Qstar\n--,W m-2\n"
    "2017/01/01 00:00,#N/A\n2017/01/01 01:00,#N/A \n2017/01/01 02:00,\n"
    "2017/01/01 03:00, \n2017/01/01 04:00,@\n2017/01/01 05:00, 312.5\n")
put(T, "trim.csv",
    b"Date,Qstar\n--,W m-2\n  \t2017/01/01 00:00,\t 1.5\n\x81\x402017/01/01 01:00,2\n"
    b"@label ,3\n\x81,4\n   \n\t\n\n")
put(T, "one-field-rows.csv", "Date,Qstar\n--,W m-2\n12.5\n#N/A\nlabel\n")
put(T, "three-fields.csv", "a,b,c\n--,--,--\na, ,9\nb,,7,8\nc,1,2,3,4,5\n")
put(T, "long-row.csv", "Date,Qstar\n--,W m-2\n" + "2017/01/01 00:00," + "7" * 283 + "\n")
put(T, "long-header.csv", "D" * 300 + "\n" + "," * 300 + "\nx" + ",1" * 300 + "\n")
put(T, "numbers.csv",
    "Date,Qstar\n--,W m-2\n"
    "a,1e400\nb,-1e400\nc,-0\nd,nan\ne,inf\nf,-infinity\ng,0x1p3\nh,0X1.8P1\n"
    "i,1e-400\nj,4.9e-324\nk,1e\nl,+.5\nm,  12abc\nn,nan(123)\no,1.7976931348623157e308\n")
put(T, "nul.csv", b"Date,Q\x00\n--,W\x00,\n2017\x0001,1\x00 5\nab\x00c,2\n\x00\n")
put(T, "bom.csv", b"\xef\xbb\xbfDate,Qstar\n--,W m-2\n2017/01/01 00:00,1\n")
put(T, "lone-cr.csv", b"Date,Q\r--,W\nrow\r,1\r\r\nlast,2\r")
put(T, "sjis-labels.csv",
    b"\x93\xfa\x95\x74,Q\n--,W m-2\n\x81\x40\x93\xfa\x95\x74\x81\x40,1\n\x82\xa0\x82\xa2,2\n")

# --- parameter reader ------------------------------------------------------
T = "parameter_reader"
prm = head("examples/urban-year/urban.prm.txt", 40)
put(T, "urban.prm.txt", prm)
put(T, "urban-crlf.prm.txt", crlf(prm))
put(T, "meadow.prm.txt", head("examples/meadow-at-neu/grass-fitted.prm.txt", 10))
put(T, "empty.prm.txt", "")
put(T, "table.prm.txt",
    "// tag a1 a2 a3\nPAVE 0.72 0.54 -40.2\nBLD\t0.82\t0.34\t-55.0  // note\n"
    "VEG 1 2 3 x\nVEG1 2 3 4\nTree 0.1 0.2 0.3\n VEG 1 2 3\nWATER 1 2 3//x\n")
put(T, "four-numbers.prm.txt", "VEG 1 2 3 4\n")
put(T, "comma.prm.txt", "VEG,1,2,3\n")
put(T, "vegetation.prm.txt", "VEGETATION 1 2 3\n")
put(T, "line-12.prm.txt", "// a\n" * 11 + "TREE 0.11 0.11\n")
put(T, "short-lines.prm.txt", "\n\n/\nV\nVEG 1 2 3\nX")
put(T, "numbers.prm.txt",
    "VEG -0 +5 .5\nTREE 1e-400 1e308 -1e308\nGRASS 1e400 2 3\n")
put(T, "nan.prm.txt", "VEG nan 2 3\n")
put(T, "inf.prm.txt", "VEG inf 2 3\n")
put(T, "hex.prm.txt", "VEG 0x1p3 2 3\n")
put(T, "exponent.prm.txt", "VEG 1e 2 3\n")
put(T, "bom.prm.txt", b"\xef\xbb\xbfVEG 1 2 3\n")
put(T, "nul.prm.txt", b"VEG 1 2\x00 3\nSOIL 1 2 3\x00\n")
put(T, "long-line.prm.txt", "SOIL 1 2 3 " + "x" * 300 + "\n" + "CROP " + "1 " * 400 + "\n")

# --- settings loader -------------------------------------------------------
T = "settings_loader"
defaults = tables("default-settings")
put(T, "defaults.set.txt", defaults)
put(T, "defaults-crlf.set.txt", crlf(defaults))
put(T, "urban.set.txt", head("examples/urban-year/urban.set.txt", 20))
put(T, "meadow.set.txt", head("examples/meadow-at-neu/meadow.set.txt", 20))
put(T, "empty.set.txt", "")
put(T, "keys.set.txt",
    "PRM_file:C:\\prm\\site.prm.txt\nVEG_FRAC:abc\nBootstrapNum = 50\nbootstrapnum:50\n"
    "TREE_FRAC:0.3\nTREE_FRAC:0.4\n:\nRunPerDayRadio:0\nWATER_FRAC\n")
put(T, "numbers.set.txt",
    "VEG_FRAC:1e400\nTREE_FRAC:-0\nGRASS_FRAC:nan\nCROP_FRAC:inf\nPAVE_FRAC:0x1p-2\n"
    "BUILD_FRAC:-1e400\nSOIL_FRAC:1e-400\nWATER_FRAC:  .5e1x\n"
    "DetailedVegetation:99999999999\nBootstrapNum:-2147483649\nRunPerDayRadio:0x10\n")
put(T, "bom.set.txt", b"\xef\xbb\xbfPRM_file:site.prm.txt\nBootstrapNum:7\n")
put(T, "nul.set.txt", b"PRM_file:a\x00b\nBootstrapNum:5\x007\nVEG_\x00FRAC:1\n")
put(T, "cr.set.txt", b"PRM_file:a\r\r\nVEG_FRAC:0.5\rBootstrapNum:3\r")
put(T, "sjis-path.set.txt", b"PRM_file:C:\\\x83\x66\x81\x5b\x83\x5e\\site.prm.txt\n")
put(T, "long-path.set.txt", "PRM_file:" + "p" * 3000 + "\n")


# --- settings save-then-load -------------------------------------------------
# Layout: a double per class, three ints (native byte order), then the path.
# Eight fractions are given below; a class beyond them gets 0.
T = "settings_roundtrip"


def settings(fractions, ints, path):
    fractions = (list(fractions) + [0.0] * CLASSES)[:CLASSES]
    return struct.pack(f"={CLASSES}d3i", *fractions, *ints) + path


put(T, "defaults.bin", settings([0.11, 0, 0, 0, 0.22, 0.62, 0.05, 0], [0, 1000, 1], b""))
put(T, "thirds.bin", settings([1 / 3, 2 / 3, 0.1, 0.2, 0.3, 1e-7, 5e-7, 0.9999995],
                              [1, 100000, 0], b"C:\\prm\\site.prm.txt"))
put(T, "non-finite.bin", settings([float("nan"), float("inf"), float("-inf"), -0.0, 5e-324,
                                 1.7976931348623157e308, -2.5e-7, 2.5e-7],
                                [-2147483648, 2147483647, -1], b"a:b:c"))
put(T, "nul-path.bin", settings([0.5] * 8, [0, 1, 1], b"site\x00.prm.txt"))
put(T, "newline-path.bin", settings([0.5] * 8, [0, 1, 1], b"x\nBootstrapNum:5\nPRM_file:y"))
put(T, "cr-path.bin", settings([0.5] * 8, [0, 1, 1], b"x\r"))
put(T, "crlf-path.bin", settings([0.5] * 8, [0, 1, 1], b"x\r\nVEG_FRAC:9"))
put(T, "sjis-path.bin", settings([0.25] * 8, [1, 10, 1], b"\x83\x66\x81\x5b\x83\x5e.prm.txt"))
put(T, "short.bin", b"\x01\x02\x03")


# --- number text: a double as its first eight bytes, then a field --------------
T = "number_text"
put(T, "marker", struct.pack("<d", -9999.9) + b"-9999.900000")
put(T, "tie", struct.pack("<d", 1 / 128) + b"0.0078125")
put(T, "negative-zero", struct.pack("<d", -0.0) + b"-0.000000")
put(T, "edge-1e9", struct.pack("<d", 999999999.9999995) + b" +999999999.9999995")
put(T, "subnormal", struct.pack("<d", 5e-324) + b"4.9e-324")
put(T, "hex-and-words", b"0x1p3 inf nan")
put(T, "plain-field", b"  312.500000, 0.250000")
put(T, "long-digits", b"0." + b"0" * 320 + b"1")


# --- importer -----------------------------------------------------------------
# Byte 0 picks the options (see OptionsFrom in import_targets.cpp), the rest
# is the source file.
T = "importer"


def meadow_rows(n):
    rows = open(os.path.join(ROOT, "examples/meadow-at-neu/at-neu-2010-07.csv")).read()
    return [r.split(",") for r in rows.splitlines()[2:2 + n]]


def stamp(label):
    return label[0:4] + label[5:7] + label[8:10] + label[11:13] + label[14:16]


def start_stamp(label, minutes=30):
    y, mo, d = int(label[0:4]), int(label[5:7]), int(label[8:10])
    h, mi = int(label[11:13]), int(label[14:16])
    t = (h * 60 + mi) - minutes
    if t < 0:
        d -= 1
        t += 1440
    return "%04d%02d%02d%02d%02d" % (y, mo, d, t // 60, t % 60)


rows = meadow_rows(60)
net = "TIMESTAMP_START,TIMESTAMP_END,NETRAD,G_F_MDS,LE\n" + "".join(
    "%s,%s,%s,%s,-9999\n" % (start_stamp(r[0]), stamp(r[0]), r[1], r[2]) for r in rows)
put(T, "fluxnet.bin", b"\x00" + net.encode())
put(T, "fluxnet-g.bin", b"\x01" + crlf(net.encode()))
put(T, "ameriflux.bin", b"\x01# Site: AT-Neu\n# Version: 1\n" +
    net.replace("NETRAD,G_F_MDS", "NETRAD_1_1_1,G_1_1_1").encode())
put(T, "fluxnet-gaps.bin", b"\x06" + (
    "TIMESTAMP_START,TIMESTAMP_END,NETRAD\n201007010600,201007010700,-999\n"
    "201007010800,201007010900,NA\n201007010900,201007011000,\n201007011000,201007011100,7\n"
).encode())
put(T, "fluxnet-bad.bin", b"\x00TIMESTAMP_START,TIMESTAMP_END,NETRAD\n201007010000,201007010030,1\n"
    b"201007010000,201007010030,2\n201007010100,201007010145,3\n")
toa5 = ('"TOA5","st","CR1000","1","os","prog","2","Tab"\n"TIMESTAMP","RECORD","Rn"\n'
        '"TS","RN","W/m^2"\n"","","Avg"\n' + "".join(
            '"%s-%s-%s %s:00",%d,%s\n' % (r[0][0:4], r[0][5:7], r[0][8:10], r[0][11:16], i,
                                         "\"NAN\"" if i == 3 else r[1])
            for i, r in enumerate(rows[:20])))
put(T, "toa5.bin", b"\x02" + toa5.encode())
put(T, "delimited-time.bin", b"\x03Date,Q\n" + "".join(
    "%s,%s\n" % (r[0], r[1]) for r in rows[:30]).encode())
put(T, "delimited-start.bin", b"\x04Date;Q\n" + "".join(
    "x;%s\n" % r[1] for r in rows[:30]).encode())
put(T, "delimited-format.bin", b"\x05T,Q\n01.07.2010 00:00,1\n01.07.2010 00:30,2\n"
    b"01.07.2010 01:30,3\n")
put(T, "delimited-tabs.bin", b"\x07Date\tQ\n--\tW m-2\n2010/07/01 00:30\t1\n2010/07/01 01:00\t2\n")
put(T, "quoted.bin", b"\x03\"Date\",\"Q\"\n\"2010/07/01 00:30\",\"1,5\"\n\"2010/07/01 01:00\",\"x\"\"y\"\n")
put(T, "empty.bin", b"\x00")
put(T, "five-column-date.bin", b"\x08year;month;day;hour;minute;NETRAD;G\n" + "".join(
    "%s;%d;%d;%d;%d;%s;%s\n" % (r[0][0:4], int(r[0][5:7]), int(r[0][8:10]), int(r[0][11:13]),
                                 int(r[0][14:16]), r[1], r[2])
    for i, r in enumerate(rows[:30]) if i not in (4, 5)).encode())
put(T, "toa5-15min.bin", b"\x39" + crlf((
    '"TOA5","st","CR1000","1","os","prog","2","Tab"\n"TIMESTAMP","RECORD","Rn"\n'
    '"TS","RN","W m-2"\n"","","Avg"\n' + "".join(
        '"2010-07-01 %02d:%02d:00",%d,%s\n' % ((15 * k) // 60, (15 * k) % 60, k,
                                              "NAN" if k == 5 else "%.2f" % (-50 + k))
        for k in range(1, 40))).encode()))
put(T, "doy-hhmm.bin", b"\x0aYear,Day,HHMM,Rn\n--,--,--,Wm-2\n2010,182,30,-59.3\n"
    b"2010,182,100,-58.9\n2010,182,200,-57\n2010,182,230,\"-56\"\n")
put(T, "lone-cr-mixed.bin", b"\x0bTIMESTAMP_START,TIMESTAMP_END,NETRAD\r201007010000,201007010030,1"
    b"\r\n201007010030,201007010100,2\n201007010100,201007010130,1,5\n")
put(T, "utf16.bin", b"\x00\xff\xfeT\x00I\x00M\x00E\x00")
# Each layout's sample from the importer's table, read in that layout.
for i, name in enumerate(tables("layouts").decode().split()):
    put(T, "layout-%s.bin" % name, tables("layout-seed %d" % i))


# --- time stamps ----------------------------------------------------------------
T = "time_stamps"
put(T, "iso.txt", "%Y-%m-%d %H:%M\n2010-07-01 00:30")
put(T, "doy.txt", "%Y %j %H%M\n2016 366 2400")
put(T, "short-year.txt", "%y%m%d%H%M\n1007010030")
put(T, "seconds.txt", "%d.%m.%Y %H:%M:%S\n31.12.1999 23:59:00")
put(T, "label.txt", "2010/07/01 24:00\n\"2010-07-01T00:30:00Z\"")
put(T, "network.txt", "201007010030\n01/07/2010 00:30")
put(T, "percent.txt", "%%%Y\n%2010")
put(T, "bad.txt", "%q\n2010-02-30 00:00")


# --- checks ---------------------------------------------------------------------
T = "input_checks"
put(T, "meadow.bin", b"\x01" + head("examples/meadow-at-neu/at-neu-2010-07.csv", 100))
put(T, "network-as-input.bin", b"\x01" + net.encode())
put(T, "toa5-as-input.bin", b"\x01" + toa5.encode())
put(T, "hourly-at-48.bin", b"\x01Date,Q\n--,W\n" + "".join(
    "2010/07/01 %02d:00,%d\n" % (h, h) for h in range(1, 24)).encode())
put(T, "settings.bin", b"\x02PRM_file:a.prm.txt\nbootstrapnum:50\nBootstrapNum = 50\n"
    b"VEG_FRAC:abc\nVEG_FRAC:0.1\n")
put(T, "parameters.bin", b"\x00// sets\nVEG 1 2 3\nPAVE 1 2 3\nGRASS 1 2 3\n")
put(T, "semicolons.bin", b"\x01Date;Q\n--;W m-2\n2010/07/01 00:30;1\n")
put(T, "markers.bin", b"\x00d,q\n--,W\n2010/07/01 01:00,-9999\n2010/07/01 02:00,NA\n"
    b"2010/07/01 03:00, ,1\n2010/07/01 03:00,12abc\n2010/07/01 02:00,nan\n")
