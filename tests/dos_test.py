#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""dos_test.py install FOLDER: installs the emulator that most tests run,
DOSBox-X from the npm package `emulators` as tests/dos/package-lock.json
pins it, with `npm ci` into FOLDER/node_modules, npm's cache in FOLDER too.

dos_test.py run COM MODULES WORK GROUP: runs one group of cases of
STAMPDUP.COM in one boot, under DOSBox-X or, for the group `dosbox`, under
the DOSBox of the machine (Debian's 0.74), and checks each case's output
byte for byte, its errorlevel, and the raw date and time words, attributes,
sizes and contents of the files of a FAT image afterwards. The group
`figures` checks the build against the figures the man page gives, and
prints the build's own.

COM is the program, MODULES the node_modules folder into which the test's
set-up installed the emulator, WORK a folder of the build tree in which the
boot's files are made. The program runs from C:, the emulator's own drive;
the files it works on are on D:, a 1.44 MB FAT12 image made with mtools, and
the current drive. A boot in which DOSBox-X died is made again, up to five
times; one that timed out fails at once, naming the last case it started.
Exit status 0 when every case passes, 1 when one fails, 77 when the
emulator or node is missing here (1 under CI=true)."""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
from typing import NamedTuple

HERE = os.path.dirname(os.path.abspath(__file__))
# Nothing is written to the source tree, a cache of compiled modules neither.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(HERE, 'dos'))
from fat import Fat  # noqa: E402

BOOTS = 5
BOOT_SECONDS = 120
MAN_PAGE = os.path.join(HERE, '..', 'frontend', 'stampdup.1')
JA_MAN_PAGE = os.path.join(HERE, '..', 'frontend', 'ja', 'stampdup.1')


def fail(reason):
    print(f'FAILED: {reason}')
    sys.exit(1)


def give_up(reason):
    """Ends a test that cannot run: a failure under CI=true, a skip elsewhere."""
    if os.environ.get('CI') == 'true':
        print(f'FAILED: cannot run under CI: {reason}')
        sys.exit(1)
    print(f'SKIPPED: {reason}')
    sys.exit(77)


def stamp(year, month, day, hours, minutes, seconds):
    """The packed date and time words of a local time, fields unchecked."""
    return ((year - 1980) << 9 | month << 5 | day,
            hours << 11 | minutes << 5 | seconds // 2)


def dos_text(text):
    """A message as the program writes it on MS-DOS: code page 932, CR LF."""
    return text.replace('\n', '\r\n').encode('cp932')


USAGE = dos_text(f'''stampdup  v{os.environ.get('STAMPDUP_VERSION', '')}
>stampdup SRC_FILE DST_FILE
  SRC_FILE のファイル日付を DST_FILE にコピーします

>stampdup -uDST_FILE SRC_FILE(s)
  SRC_FILE(s)のうち一番日付の新しいものを DST_FILEにコピーします

  @file指定でfileより、オプションやファイル名を入力

''')


def cannot_open(name):
    return dos_text(f'{name} がオープンできません\n')


def cannot_open_file(name):
    return dos_text(f'ファイル {name} をオープンできません\n')


def read_error(name, reads):
    return dos_text('%-12s %5d : file read error\n' % (name, reads))


def cannot_access(name):
    return dos_text(f'{name} のアクセスに失敗しました\n')


def bad_option(arg):
    return dos_text(f'Incorrect command line option : {arg}\n')


T1 = stamp(2015, 6, 7, 8, 9, 10)
T2 = stamp(2019, 3, 4, 5, 6, 8)
T3 = stamp(2021, 4, 10, 12, 34, 56)
OLD = stamp(1980, 1, 1, 0, 0, 0)
LATE = stamp(2107, 12, 31, 23, 59, 58)
WILD = stamp(2020, 13, 0, 24, 60, 60)  # no field in range but the year
TOP = (0xFFFF, 0xFFFF)                 # every bit set: the greatest value
ZERO = (0, 0)
KEPT = stamp(2000, 1, 1, 0, 0, 0)


class File(NamedTuple):
    contents: bytes
    stamp: tuple = KEPT
    attr: int = 0x20     # archive, as mtools leaves a new file
    created: tuple = ()  # the creation date and time words, if set


class Case(NamedTuple):
    args: bytes        # the command tail, without the blank after the name
    out: bytes         # standard output, exactly
    status: int        # the errorlevel
    stamps: dict = {}  # name: (date, time) of the files the case sets
    probe: str = ''    # a file the case may make: its outcome is a figure,
                       # printed rather than checked


def lines(*names):
    return b''.join(n + b'\r\n' for n in names)


FOLDER = 0x10
READ_ONLY = 0x01

# The files of the image of every group, made anew for each boot. A folder
# is a File whose attribute has FOLDER set.
FILES = {
    'T1.DAT': File(b'one\r\n', T1),
    'T2.DAT': File(b'two\r\n', T2),
    'T3.DAT': File(b'three\r\n', T3),
    'OLD.DAT': File(b'old\r\n', OLD),
    'LATE.DAT': File(b'late\r\n', LATE),
    'WILD.DAT': File(b'wild\r\n', WILD),
    'TOP.DAT': File(b'top\r\n', TOP),
    'ABC': File(b'abc\r\n', OLD),
    'RO.DAT': File(b'read-only\r\n', T1, 0x20 | READ_ONLY),
    'SUB': File(b'', KEPT, FOLDER),
    # existing destinations, with contents that must stay
    'K1.DAT': File(b'keep 1\r\n'),
    'K2.DAT': File(b'keep 2\r\n'),
    'K3.DAT': File(b'keep 3\r\n'),
    'K4.DAT': File(b'keep 4\r\n'),
    # response files
    'CRLF.LST': File(lines(b'T1.DAT', b'T3.DAT T2.DAT')),
    'CTRLZ.LST': File(b'T1.DAT\r\nT3.DAT\r\x1aNOSUCH.DAT\r\n'),
    'OPTION.LST': File(lines(b'-uR3.DAT T1.DAT', b'T3.DAT')),
    'PAIR.LST': File(lines(b'T2.DAT R4.DAT')),
    'BADOPT.LST': File(lines(b'T1.DAT', b'-x')),
    'USAGE.LST': File(lines(b'T1.DAT', b'-? -x')),
    'SLASH.LST': File(lines(b'T1.DAT', b'/? -x')),
    # The carriage returns are not counted: the first piece of 16,383 bytes
    # ends inside ABCT3.DAT, which is read as ABC and T3.DAT.
    'PIECE.LST': File(b' ' * 16000 + b'\r' * 10 + b' ' * 380 + b'ABCT3.DAT\r\n'),
    # 16,383 bytes and its line feed, the line feed read as a piece of its own
    'EXACT.LST': File(b' ' * 16377 + b'T3.DAT\r\nT1.DAT\r\n'),
    # Destinations of -u are kept: a thousand fit, 20,000 do not.
    'UNAMES.LST': File(lines(*[b'-uM%05d.DAT' % i for i in range(1000)])),
    'MANYU.LST': File(lines(*[b'-uM%05d.DAT' % i for i in range(20000)])),
    # Ten times the line buffer, in 14,001 lines; the newest name last.
    'LONG.LST': File(lines(*[b'T1.DAT T2.DAT' if i % 2 else b'OLD.DAT'
                             for i in range(14000)]) + b'T3.DAT'),
}


def tail_of_126():
    """-uQ6.DAT and sources, the newest last, in a command tail of the most
    bytes MS-DOS passes, 126 with the blank in front."""
    head, last = b'-uQ6.DAT', b' T3.DAT'
    fill = b' T1.DAT' * ((125 - len(head) - len(last)) // 7)
    args = head + b' ' * (125 - len(head) - len(fill) - len(last)) + fill + last
    assert len(args) == 125
    return args


GROUPS = {
    # the usage text, options and the command tail
    'command_line': [
        Case(b'', USAGE, 0),
        Case(b'-', USAGE, 0),
        Case(b'-?', USAGE, 0),
        Case(b'-?x T1.DAT Q0.DAT', USAGE, 0),
        # "/?" as "-?": no DOS name holds a '?'.
        Case(b'/?', USAGE, 0),
        Case(b'/?x T1.DAT Q0.DAT', USAGE, 0),
        Case(b'T1.DAT Q0.DAT /? -x', USAGE, 0),
        Case(b'-x /?', bad_option('-x'), 1),
        # An empty argument is never delivered: "" alone is no argument.
        Case(b'""', USAGE, 0),
        Case(b'T1.DAT "" Q1.DAT', b'', 0, {'Q1.DAT': T1}),
        Case(b'T1.DAT\tQ2.DAT', b'', 0, {'Q2.DAT': T1}),
        Case(b'\tT2.DAT\t\tK1.DAT\t', b'', 0, {'K1.DAT': T2}),
        Case(b'"T1.DAT" "Q3.DAT"', b'', 0, {'Q3.DAT': T1}),
        Case(b'T"3.D"AT Q5.DAT', b'', 0, {'Q5.DAT': T3}),
        Case(b'-uQ4.DAT "T1.DAT T3.DAT"', cannot_open('T1.DAT T3.DAT'), 1),
        Case(tail_of_126(), b'', 0, {'Q6.DAT': T3}),
        Case(b'-x T1.DAT Q7.DAT', bad_option('-x'), 1),
        Case(b'T1.DAT Q8.DAT -? -x', USAGE, 0),
        Case(b'-UQ9.DAT T2.DAT', b'', 0, {'Q9.DAT': T2}),
        Case(b'T1.DAT', USAGE, 0),
    ],
    # copies, the newest of many, failures of files, and exact stamps
    'files': [
        Case(b'T1.DAT C1.DAT', b'', 0, {'C1.DAT': T1}),
        Case(b'T2.DAT K2.DAT', b'', 0, {'K2.DAT': T2}),
        Case(b'-uU1.DAT T1.DAT T3.DAT T2.DAT', b'', 0, {'U1.DAT': T3}),
        # K3, the destination first chosen, is replaced: neither read nor set.
        Case(b'T3.DAT K3.DAT -uU2.DAT T1.DAT', b'', 0, {'U2.DAT': T3}),
        Case(b'NOSUCH.DAT C2.DAT', cannot_open('NOSUCH.DAT'), 1),
        Case(b'-uC3.DAT T1.DAT NOSUCH.DAT T3.DAT', cannot_open('NOSUCH.DAT'), 1),
        Case(b'SUB C4.DAT', cannot_open('SUB'), 1),
        Case(b'T1.DAT SUB', cannot_open('SUB'), 1),
        Case(b'T2.DAT RO.DAT', cannot_open('RO.DAT'), 1),
        Case(b'-uRO.DAT T2.DAT', cannot_open('RO.DAT'), 1),
        Case(b'OLD.DAT S1.DAT', b'', 0, {'S1.DAT': OLD}),
        Case(b'LATE.DAT S2.DAT', b'', 0, {'S2.DAT': LATE}),
        Case(b'WILD.DAT S3.DAT', b'', 0, {'S3.DAT': WILD}),
        Case(b'-uS4.DAT OLD.DAT LATE.DAT T3.DAT', b'', 0, {'S4.DAT': LATE}),
        Case(b'-uS5.DAT LATE.DAT TOP.DAT WILD.DAT', b'', 0, {'S5.DAT': TOP}),
        # No source: the zero words, on a new file and on an existing one.
        Case(b'-uZ1.DAT', b'', 0, {'Z1.DAT': ZERO}),
        Case(b'-uK4.DAT', b'', 0, {'K4.DAT': ZERO}),
        # A device keeps no stamp, as source or as destination.
        Case(b'-uNUL', cannot_access('NUL'), 1),
        Case(b'T1.DAT NUL', cannot_access('NUL'), 1),
        Case(b'-uC5.DAT NUL', cannot_access('NUL'), 1),
        Case(b'-uCON T1.DAT', cannot_access('CON'), 1),
        # Names that cannot be made; a wildcard, which DOS would take for the
        # first name that matches.
        Case(b'-u T1.DAT', cannot_open(''), 1),
        Case(b'T1.DAT NODIR\\X.DAT', cannot_open('NODIR\\X.DAT'), 1),
        Case(b'T1.DAT K?.DAT', cannot_open('K?.DAT'), 1),
        Case(b'-uC6.DAT T*.DAT', cannot_open('T*.DAT'), 1),
    ],
    # response files
    'response_files': [
        Case(b'-uR1.DAT @CRLF.LST', b'', 0, {'R1.DAT': T3}),
        Case(b'-uR2.DAT @CTRLZ.LST', b'', 0, {'R2.DAT': T3}),
        Case(b'@OPTION.LST', b'', 0, {'R3.DAT': T3}),
        Case(b'@PAIR.LST', b'', 0, {'R4.DAT': T2}),
        Case(b'-uR5.DAT @BADOPT.LST', bad_option('-x'), 1),
        Case(b'-uR6.DAT @USAGE.LST', USAGE, 0),
        Case(b'-uRE.DAT @SLASH.LST', USAGE, 0),
        Case(b'@SLASH.LST', USAGE, 0),
        Case(b'-uR7.DAT @PIECE.LST', b'', 0, {'R7.DAT': T3}),
        Case(b'-uR8.DAT @EXACT.LST', b'', 0, {'R8.DAT': T3}),
        Case(b'-uR9.DAT @LONG.LST', b'', 0, {'R9.DAT': T3}),
        Case(b'@UNAMES.LST', b'', 0, {'M00999.DAT': ZERO}),
        Case(b'@MANYU.LST', dos_text('メモリが足りない(長さ10+1)\n'), 1),
        Case(b'-uRA.DAT @', cannot_open_file(''), 1),
        Case(b'-uRB.DAT @NOSUCH.LST', cannot_open_file('NOSUCH.LST'), 1),
        Case(b'-uRC.DAT @SUB', cannot_open_file('SUB'), 1),
        # NUL delivers nothing at its first read: a read error, after the
        # response file before it, its count started again at 0.
        Case(b'-uRD.DAT @CRLF.LST @NUL', read_error('NUL', 0), 1),
        Case(b'-uNA.DAT @NUL', read_error('NUL', 0), 1),
    ],
    # Lists typed at CON (the keys of KEYS). DOSBox-X gives a line's CR with
    # no LF after it, then the next key; a device is read a byte a request,
    # so that the first list leaves the second's keys unread.
    'keyboard': [
        Case(b'-uN1.DAT @CON', b'', 0, {'N1.DAT': T3}),
        Case(b'-uN2.DAT @CON', b'', 0, {'N2.DAT': ZERO}),
    ],
}

# GLFW's key codes, as the emulator takes them.
ENTER = 257


def keys(text):
    """The key codes of |text|: upper-case letters (typed without Shift,
    so DOS reads them in lower case), digits and '.', or "^X" for Ctrl-X."""
    out = []
    for token in re.findall(r'\^.|.', text):
        out.append(token if token[0] == '^' else ord(token))
    return out


# Typed once the console says the cases begin, the first of them the
# program reading CON (fifteen keys at most, as many as the BIOS keeps
# before the program reads them): "ABC" Enter and
# "T3.DAT" for the first list, a line that ends in Ctrl-J (LF) alone, then
# its Ctrl-Z; for the second an empty line of CR LF (Enter, Ctrl-J) and its
# Ctrl-Z. That the LF after a CR is dropped, so that CR LF is one line end,
# shows only in a read error's count of lines, which no device here can be
# made to give: these cases show the CR taken as a line end, and a device
# read a byte a request.
KEYS = {'keyboard': [{'wait': '^##cases',
                      'keys': keys('ABC') + [ENTER] + keys('T3.DAT^J^Z')
                      + [ENTER] + keys('^J^Z')}]}
assert all(len(step['keys']) <= 15 for step in KEYS['keyboard'])

# Debian's DOSBox 0.74 answers 5700h with the creation words of the entry
# (its bytes 14 to 17) and sets nothing at 5701h: the read-back of D1.DAT
# sees creation words other than the source's, and gives the access
# message; that of D2.DAT sees the source's, and passes, D2.DAT unchanged.
CREATED_1 = stamp(2001, 2, 3, 4, 5, 6)
CREATED_2 = stamp(2002, 3, 4, 5, 6, 8)
DOSBOX_FILES = {
    'S.DAT': File(b'source\r\n', T1, created=CREATED_1),
    'D1.DAT': File(b'keep 1\r\n', created=CREATED_2),
    'D2.DAT': File(b'keep 2\r\n', created=CREATED_1),
    'CRLF.LST': File(lines(b'S.DAT'), created=CREATED_1),
}
DOSBOX_CASES = [
    Case(b'S.DAT D1.DAT', cannot_access('D1.DAT'), 1),
    Case(b'S.DAT D2.DAT', b'', 0),
    Case(b'-uNA.DAT @NUL', read_error('NUL', 0), 1),
    Case(b'-uNB.DAT @CRLF.LST @NUL', read_error('NUL', 0), 1),
]


def check_table(cases, files):
    """Each case shows that the program ran: it prints something, sets a
    stamp that the file did not have, or ends with another errorlevel than
    the case before it (a missing program prints "Bad command or filename"
    and leaves the errorlevel as it was)."""
    before = None
    for c in cases:
        assert c.out or c.probe or c.status != before or any(
            files.get(n, File(b'', None)).stamp != s
            for n, s in c.stamps.items()), c.args
        before = c.status


def make_image(path, work, files):
    subprocess.run(['mformat', '-C', '-f', '1440', '-v', 'TESTS', '-i', path, '::'],
                   check=True)
    for name, f in files.items():
        if f.attr & FOLDER:
            subprocess.run(['mmd', '-i', path, '::' + name], check=True)
            continue
        local = os.path.join(work, 'contents')
        with open(local, 'wb') as out:
            out.write(f.contents)
        subprocess.run(['mcopy', '-i', path, local, '::' + name], check=True)
        if f.attr & READ_ONLY:
            subprocess.run(['mattrib', '-i', path, '+r', '::' + name], check=True)
    image = Fat(path)
    for name, f in files.items():
        image.set_stamp(name, *f.stamp)
        if f.created:
            image.set_created(name, *f.created)
    image.save()


def write_batch(path, cases, dosbox):
    """The cases in turn, each one's output after a line "##case nnn" and
    followed by the line "##rc LEVEL" of its errorlevel, which RC.BAT tells;
    DOSBox 0.74 ends the batch after a batch it calls, so there RC.BAT's
    lines stand in the batch itself, at each case."""
    out = [b'@echo off']
    for i, c in enumerate(cases):
        out += [b'echo ##case %03d' % i,
                b'C:\\STAMPDUP.COM' + (b' ' + c.args if c.args else b'')]
        if dosbox:
            # its labels made the case's own
            out += [re.sub(rb'\b(one|two|end)\b', b'\\g<1>%03d' % i, line)
                    for line in RC_LINES[1:]]
        else:
            out += [b'call C:\\RC.BAT']
    with open(path, 'wb') as f:
        f.write(b''.join(line + b'\r\n' for line in out))


# The errorlevel of the program run just before; 2 stands for 2 and above.
RC_LINES = [
    b'@echo off', b'if errorlevel 2 goto two', b'if errorlevel 1 goto one',
    b'echo ##rc 0', b'goto end', b':one', b'echo ##rc 1', b'goto end',
    b':two', b'echo ##rc 2', b':end']
RC_BAT = b''.join(line + b'\r\n' for line in RC_LINES)

# The cases run in a shell of their own whose standard output is LPT1, which
# the emulator writes to the file OUT.TXT: with a file as the program's
# standard output, DOSBox-X dies now and then as the program ends (in the
# close of its handles: one boot in two when each run of the program was
# redirected to a file of its own, one in six with one file for all).
# The console's line "##cases" says that the cases begin.
AUTOEXEC = (b'mount c .\r\nimgmount d fd.img -t floppy\r\nd:\r\n'
            b'echo ##cases\r\nCOMMAND /C C:\\CASES.BAT > LPT1\r\nc:\r\n'
            b'echo DOS-TESTS-DONE\r\n')


def results(path):
    """The output and errorlevel of each case, by number, from OUT.TXT."""
    text = b''
    if os.path.exists(path):
        with open(path, 'rb') as f:
            text = f.read()
    found = {}
    for piece in text.split(b'##case ')[1:]:
        number, rest = piece.split(b'\r\n', 1)
        at = rest.rfind(b'##rc ')
        if at < 0:
            found[int(number)] = (rest, None)
        else:
            found[int(number)] = (rest[:at], int(rest[at + 5:].strip()))
    return found


def stop(proc, seconds):
    """Waits up to |seconds| for |proc| to end, then kills it; its status, or
    None when it had to be killed."""
    try:
        return proc.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        return None
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def last_case(path):
    """The last line "##case nnn" of the file |path|, or "no case"."""
    text = b''
    if os.path.exists(path):
        with open(path, 'rb') as f:
            text = f.read()
    started = re.findall(rb'##case (\d+)', text)
    return f'case {int(started[-1])}' if started else 'no case'


def boot(modules, work, seconds, n, keys_file):
    """Runs the boot of work/in for the |n|th time: 'done' when it reached
    its last line, 'died' when the emulator died, 'timeout' otherwise. Its
    console is in work/console-n.txt, node's output in work/node-n.txt."""
    out = os.path.join(work, 'out')
    shutil.rmtree(out, ignore_errors=True)
    with open(os.path.join(work, f'node-{n}.txt'), 'wb') as log:
        proc = subprocess.Popen(
            ['node', os.path.join(HERE, 'dos', 'boot.js'), modules,
             os.path.join(work, 'in'), out, os.path.join(work, 'autoexec.txt'),
             str(seconds), os.path.join(work, f'console-{n}.txt')]
            + ([keys_file] if keys_file else []),
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
            cwd=work, env=dict(os.environ, HOME=work))
        status = stop(proc, seconds + 30)
    return {0: 'done', 2: 'died'}.get(status, 'timeout')


def boot_dosbox(work, seconds):
    """Runs the cases of work/in under the DOSBox of the machine (0.74),
    headless, the batch's output in work/in/OUT.TXT: 'done' or 'timeout'.
    The batch is run by a COMMAND of its own, its output redirected, under
    CALL: 0.74 ends the -c command that runs a batch file without it, and the
    exit after it would never be reached."""
    inside = os.path.join(work, 'in')
    conf = os.path.join(work, 'dosbox.conf')
    with open(conf, 'w') as f:
        f.write('[sdl]\nautolock=false\n[cpu]\ncore=normal\ncycles=max\n'
                '[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n')
    commands = [f'mount c "{inside}"', f'imgmount d "{inside}/fd.img" -t floppy',
                'd:', 'CALL COMMAND /C C:\\CASES.BAT > C:\\OUT.TXT', 'exit']
    with open(os.path.join(work, 'dosbox-log.txt'), 'wb') as log:
        proc = subprocess.Popen(
            ['dosbox', '-conf', conf] + [a for c in commands for a in ['-c', c]],
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
            cwd=work, env=dict(os.environ, HOME=work, SDL_VIDEODRIVER='dummy',
                               SDL_AUDIODRIVER='dummy'))
        status = stop(proc, seconds)
    return 'done' if status == 0 else 'timeout'


def compare(cases, files, out, image):
    """The failures of the boot whose files are in the folder |out|, and the
    outcome of each probe: its case, whether it gave status 0 with no
    output, and its output."""
    failures = []
    probes = []
    found = results(os.path.join(out, 'OUT.TXT'))
    expected = {n: f for n, f in files.items()}
    made = set()
    for i, c in enumerate(cases):
        what = f'case {i}: stampdup {c.args!r}'
        got, level = found.get(i, (None, None))
        if c.probe:
            probes.append((c, level == 0 and got == b'', got))
            made.add(c.probe)
            continue
        if got != c.out:
            failures.append(f'{what}: output\n  expected {c.out!r}\n  got      {got!r}')
        if level != c.status:
            failures.append(f'{what}: errorlevel {level}, expected {c.status}')
        for name, s in c.stamps.items():
            # A file the program makes has attribute 0, which 3Ch is given
            # (DOSBox-X sets no archive bit).
            old = expected.get(name, File(b'', attr=0))
            expected[name] = File(old.contents, s, old.attr)
    entries = Fat(image).entries()
    for name in sorted(set(entries) | set(expected)):
        want, got = expected.get(name), entries.get(name)
        if want is None and name in made:
            continue
        if want is None or got is None:
            failures.append(f'{name}: {"made" if want is None else "missing"}')
            continue
        got_stamp = (got.date, got.time)
        if got_stamp != want.stamp:
            failures.append(f'{name}: date/time %04X/%04X, expected %04X/%04X'
                            % (got_stamp + want.stamp))
        if got.attr != want.attr:
            failures.append(f'{name}: attribute {got.attr:02X}, '
                            f'expected {want.attr:02X}')
        if want.attr & FOLDER:
            continue
        if got.size != len(want.contents):
            failures.append(f'{name}: size {got.size}, expected {len(want.contents)}')
        contents = subprocess.run(['mtype', '-i', image, '::' + name],
                                  capture_output=True, check=True).stdout
        if contents != want.contents:
            failures.append(f'{name}: contents changed')
    return failures, probes


def install(folder):
    if shutil.which('npm') is None:
        give_up('tools missing: npm')
    os.makedirs(folder, exist_ok=True)
    for name in ['package.json', 'package-lock.json']:
        shutil.copyfile(os.path.join(HERE, 'dos', name), os.path.join(folder, name))
    npm = subprocess.run(['npm', 'ci', '--cache', os.path.join(folder, 'cache'),
                          '--no-audit', '--no-fund', '--no-update-notifier'],
                         cwd=folder, stdin=subprocess.DEVNULL)
    if npm.returncode != 0:
        give_up(f'npm ci failed with status {npm.returncode}')


def man_figures():
    """The floors the man page gives for STAMPDUP.COM: the -u lines of
    five-character names that always fit, and the KiB the file stays under;
    the Japanese page must give the same."""
    with open(MAN_PAGE, encoding='utf-8') as f:
        page = ' '.join(f.read().split())
    with open(JA_MAN_PAGE, encoding='utf-8') as f:
        ja_page = ' '.join(f.read().split())
    lines_at = re.search(r'at least ([\d,]+) lines', page)
    size_at = re.search(r'under (\d+) KiB', page)
    if not lines_at or not size_at:
        fail(f'{MAN_PAGE} gives no floor of -u lines or of the size')
    for figure in [lines_at.group(1), size_at.group(1) + ' KiB']:
        if figure not in ja_page:
            fail(f'{JA_MAN_PAGE} does not give {figure} as {MAN_PAGE} does')
    return int(lines_at.group(1).replace(',', '')), int(size_at.group(1))


def heap_bytes(com):
    """The heap of the build beside |com| when DOS gives it a whole segment
    (SP at FFFEh, the start-up rounding it down to FFFCh), from the symbols
    of its ELF file; None without nm."""
    nm = shutil.which('i686-linux-gnu-nm') or shutil.which('nm')
    elf = os.path.join(os.path.dirname(com), 'stampdup.elf')
    if nm is None or not os.path.exists(elf):
        return None
    symbols = {}
    for line in subprocess.run([nm, elf], capture_output=True, text=True,
                               check=True).stdout.splitlines():
        fields = line.split()
        if len(fields) == 3:
            symbols[fields[2]] = int(fields[0], 16)
    return 0xFFFC - symbols['__dos_least_stack'] - symbols['__dos_heap_start']


# A line of -u and a five-character name takes at least 16 bytes of the heap
# (the name, its NUL and 8 bytes, rounded up to 4): no more lines than the
# heap's sixteenths fit, and the probes look below that.
LINE_BYTES = 16
PROBES = 9


def check_name_room():
    """The bytes of a failing name that the man pages say are kept without
    memory: those of the room the DOS host's sizes give, less its NUL."""
    with open(os.path.join(HERE, '..', 'host', 'sizes-dos.h')) as f:
        room = re.search(r'\.failed_name_room = (\d+)', f.read())
    said = f'{int(room.group(1)) - 1}'
    for page, text in [(MAN_PAGE, f'when it is {said} bytes or shorter'),
                       (JA_MAN_PAGE, f'{said} バイト以下')]:
        with open(page, encoding='utf-8') as f:
            if text not in ' '.join(f.read().split()):
                fail(f'{page} does not say "{text}"')


def figures(com):
    """The group that checks the floors of the man page against the build:
    the floor's count of lines fits; probes find the build's exact count."""
    check_name_room()
    floor, kib = man_figures()
    size = os.path.getsize(com)
    if size >= kib * 1024:
        fail(f'STAMPDUP.COM is {size} bytes, not under {kib} KiB as the man '
             'page says')
    heap = heap_bytes(com)
    files = {'FLOOR.LST': File(lines(*[b'-uF%04d' % i for i in range(floor)]))}
    cases = [Case(b'@FLOOR.LST', b'', 0, {'F%04d' % (floor - 1): ZERO})]
    if heap is not None:
        if heap < floor * LINE_BYTES:
            fail(f'a heap of {heap} bytes cannot hold {floor} lines')
        most = heap // LINE_BYTES
        for n in range(most - PROBES + 1, most + 1):
            files['P%04d.LST' % n] = File(
                lines(*[b'-uQ%04d' % i for i in range(n)]))
            cases.append(Case(b'@P%04d.LST' % n, b'', 0, probe='Q%04d' % (n - 1)))
            # The same lines, then a missing source: on a full heap too its
            # name is told, kept without a request for memory.
            files['R%04d.LST' % n] = File(
                lines(*[b'-uR%04d' % i for i in range(n)], b'NOSUCH.DAT'))
            cases.append(Case(b'@R%04d.LST' % n, b'', 0, probe='R%04d' % (n - 1)))
    print(f'STAMPDUP.COM: {size} bytes (the man page: under {kib} KiB); '
          f'heap: {heap} bytes')
    return cases, files


def report_probes(probes, floor):
    """Prints the exact count of -u lines that fit, as the probes found it."""
    if not probes:
        return
    # A probe's case is @Pnnnn.LST, nnnn its count of lines.
    probes = [p for p in probes if p[0].args.startswith(b'@P')]
    fitting = [int(c.args[2:6]) for c, fits, _ in probes if fits]
    first, last = int(probes[0][0].args[2:6]), int(probes[-1][0].args[2:6])
    if not fitting:
        exact = f'fewer than {first}'
    elif len(fitting) == len(probes):
        exact = f'at least {last}'
    else:
        exact = str(max(fitting))
    print(f'-u lines of five-character names that fit: {exact} '
          f'(the man page: at least {floor})')


def full_heap_failures(probes):
    """The failures of the missing source after the most -u lines that fit
    (a full heap): its open message, whatever memory is left."""
    outputs = {c.args[1:]: (fits, got) for c, fits, got in probes}
    fitting = [n for n, (fits, _) in outputs.items()
               if n.startswith(b'P') and fits]
    if not fitting:
        return ['no count of probed -u lines fits']
    full = b'R' + max(fitting)[1:]
    got = outputs[full][1]
    want = cannot_open('NOSUCH.DAT')
    if got != want:
        return [f'@{full.decode()} (a full heap, then NOSUCH.DAT): output\n'
                f'  expected {want!r}\n  got      {got!r}']
    return []


def run(com, modules, work_root, group):
    # A test stopped from outside still stops the emulator it started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    dosbox = group == 'dosbox'
    tools = ['mformat', 'mcopy', 'mmd', 'mattrib', 'mtype']
    missing = [t for t in tools + ['dosbox' if dosbox else 'node']
               if shutil.which(t) is None]
    if missing:
        give_up(f'tools missing: {" ".join(missing)}')
    if not dosbox and not os.path.isdir(os.path.join(modules, 'emulators')):
        give_up(f'the emulator is not installed in {modules} (npm ci failed?)')
    if dosbox:
        cases, files = DOSBOX_CASES, DOSBOX_FILES
    elif group == 'figures':
        cases, files = figures(com)
    else:
        cases, files = GROUPS[group], FILES
    check_table(cases, files)
    os.makedirs(work_root, exist_ok=True)
    work = tempfile.mkdtemp(prefix=group + '.', dir=work_root)
    inside = os.path.join(work, 'in')
    os.mkdir(inside)
    shutil.copyfile(com, os.path.join(inside, 'STAMPDUP.COM'))
    make_image(os.path.join(inside, 'fd.img'), work, files)
    write_batch(os.path.join(inside, 'CASES.BAT'), cases, dosbox)
    with open(os.path.join(inside, 'RC.BAT'), 'wb') as f:
        f.write(RC_BAT)
    with open(os.path.join(work, 'autoexec.txt'), 'wb') as f:
        f.write(AUTOEXEC)
    keys_file = None
    if group in KEYS:
        keys_file = os.path.join(work, 'keys.json')
        with open(keys_file, 'w') as f:
            json.dump(KEYS[group], f)

    if dosbox:
        # A boot of its own here, the files of the boot where they are.
        if boot_dosbox(work, BOOT_SECONDS) != 'done':
            fail(f'DOSBox did not finish within {BOOT_SECONDS} s, in '
                 f'{last_case(os.path.join(inside, "OUT.TXT"))}; see {work}')
        out = inside
    else:
        # Only a boot in which the emulator died is made again: one that
        # timed out is the program's doing, a hang or a case that waits.
        for tries in range(1, BOOTS + 1):
            outcome = boot(modules, work, BOOT_SECONDS, tries, keys_file)
            with open(os.path.join(work, f'node-{tries}.txt'), 'rb') as f:
                log = f.read().decode('latin-1')
            if outcome == 'done':
                break
            if outcome != 'died' or 'RuntimeError' not in log:
                fail(f'boot {tries} did not finish within {BOOT_SECONDS} s, in '
                     f'{last_case(os.path.join(work, "out.partial"))}'
                     f'; see {work}')
            why = [line[:200] for line in log.splitlines()
                   if line.startswith('boot:')][:1]
            print(f'boot {tries}: the emulator died: {why}')
        else:
            fail(f'DOSBox-X died in {BOOTS} boots; see {work}')
        print(f'boots: {tries}')
        out = os.path.join(work, 'out')

    failures, probes = compare(cases, files, out, os.path.join(out, 'fd.img'))
    if group == 'figures':
        report_probes(probes, man_figures()[0])
        failures += full_heap_failures(probes)
    for f in failures:
        print('FAILED:', f)
    if failures:
        print(f'the files of the boot are in {work}')
        sys.exit(1)
    print(f'{len(cases) - len(probes)} cases passed')
    shutil.rmtree(work)


if __name__ == '__main__':
    if sys.argv[1:2] == ['install']:
        install(sys.argv[2])
    else:
        run(*sys.argv[2:6])
