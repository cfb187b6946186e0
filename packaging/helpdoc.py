#!/usr/bin/env python3
"""Man pages and shell completions made from a program's own --help output.

    helpdoc.py man PROGRAM OUT.1.gz --version V --date YYYY-MM-DD
    helpdoc.py bash PROGRAM OUT
    helpdoc.py zsh PROGRAM OUT
    helpdoc.py gzip FILE OUT.gz     (as gzip -9n does)

PROGRAM is the built program; its name is the name of the page. The --help
text is either a man-style page (section titles in capitals at column 0, as
kestova, marivel and atmel-target-sim print) or CLI11's generated one
(a description, "Usage: ..." and "Options:", as lpc-target-sim prints).
Programs with commands (a COMMANDS section) get each command's --help as a
section of the same page, and its options in the completions.
"""

import gzip
import os
import re
import subprocess
import sys
import textwrap

WIDTH = 72  # synopsis lines longer than this are wrapped (man indents by 7)


def run_help(program, *args):
    result = subprocess.run([program, *args, "--help"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, check=False,
                            env=dict(os.environ, LC_ALL="C"))
    if result.returncode != 0 or not result.stdout.strip():
        sys.exit(f"{program} {' '.join(args)} --help failed ({result.returncode}): "
                 f"{result.stderr}")
    return result.stdout.expandtabs()


def parse_page(text):
    """[(title, [lines])] of a --help text, the lines without their common indent."""
    lines = text.rstrip().split("\n")
    sections = []
    if lines and lines[0] != "NAME":
        lines = cli11_to_sections(lines)
    for line in lines:
        line = line.rstrip()
        if re.fullmatch(r"[A-Z][A-Z ]*[A-Z]", line):
            sections.append((line, []))
        elif sections:
            sections[-1][1].append(line)
    return [(title, dedent(body)) for title, body in sections]


def cli11_to_sections(lines):
    """CLI11's layout as man-style sections: the description's first sentence is
    the NAME line, "Usage:" the SYNOPSIS, "Title:" lines section titles."""
    out = []
    description = []
    rest = []
    for index, line in enumerate(lines):
        if re.match(r"Usage: ", line) or re.fullmatch(r"[A-Z][a-z ]*:", line):
            rest = lines[index:]
            break
        description.append(line)
    words = " ".join(description).split()
    text = " ".join(words)
    name, _, more = text.partition(". ")
    out += ["NAME", "  " + name.rstrip(".")]
    for line in rest:
        usage = re.match(r"Usage: (.*)", line)
        if usage:
            out += ["SYNOPSIS", "  " + usage.group(1)]
            if more:
                out += ["", "DESCRIPTION"] + ["  " + each for each in textwrap.wrap(more, 76)]
            out.append("")
        elif re.fullmatch(r"[A-Z][a-z ]*:", line):
            out.append(line[:-1].upper())
        else:
            out.append(line)
    return out


def dedent(lines):
    while lines and not lines[0].strip():
        lines = lines[1:]
    while lines and not lines[-1].strip():
        lines = lines[:-1]
    indent = min((len(l) - len(l.lstrip()) for l in lines if l.strip()), default=0)
    return [l[indent:] for l in lines]


def indent_of(line):
    return len(line) - len(line.lstrip())


# ---------------------------------------------------------------- roff

def escape(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return re.sub(r"^([.'])", r"\\&\1", text)


def tag(text):
    """An option's tag line: options bold, metavariables italic."""
    out = []
    for token in re.split(r"(\s+|[,|\[\]]+)", text):
        if re.fullmatch(r"-{1,2}[A-Za-z][\w-]*", token):
            out.append("\\fB" + escape(token) + "\\fR")
        elif re.fullmatch(r"[A-Z][A-Z0-9_]+", token):
            out.append("\\fI" + escape(token) + "\\fR")
        else:
            out.append(escape(token))
    return "".join(out)


def preformatted(lines):
    out = [".nf"]
    for line in lines:
        out.append(escape(line) if line.strip() else "")
    return out + [".fi"]


def synopsis(lines):
    """One command per line (continuations joined), wrapped under its arguments."""
    merged = []
    for line in lines:
        if merged and indent_of(line) > 0:
            merged[-1] += " " + line.strip()
        else:
            merged.append(line)
    out = [".nf"]
    for line in merged:
        words = line.split()
        lead = 2 if len(words) > 2 and re.fullmatch(r"[a-z][a-z-]*", words[1]) else 1
        hang = len(" ".join(words[:lead])) + 1
        for each in textwrap.wrap(line, WIDTH, subsequent_indent=" " * hang,
                                  break_on_hyphens=False, break_long_words=False):
            out.append(escape(each))
    return out + [".fi"]


def blocks(lines):
    block = []
    for line in lines + [""]:
        if line.strip():
            block.append(line)
        elif block:
            yield block
            block = []


def rows(block):
    """A row: a line and the lines below it that are indented deeper."""
    found = []
    for line in block:
        if found and indent_of(line) > indent_of(found[-1][0]):
            found[-1].append(line)
        else:
            found.append([line])
    return found


TABLE_COLUMN = re.compile(r"\S( {2,})(?=\S)")
# A table's option whose name fills its column: "--flash-out FILE write ...".
LONG_TAG = re.compile(r"(-{1,2}[A-Za-z][\w-]*(?: [A-Z][A-Z0-9_]*)?) (\S.*)")


def render(lines):
    """Tables and tagged lists as .TP, other text as filled paragraphs."""
    out = []
    for number, block in enumerate(blocks(dedent(lines))):
        if number:
            out.append(".PP")
        table = any(TABLE_COLUMN.search(line) for line in block)
        paragraph = []
        tagged = False

        def flush():
            if paragraph:
                if tagged:
                    out.append(".PP")
                out.append(escape(" ".join(paragraph)))
                paragraph.clear()

        for row in rows(block):
            head = row[0]
            column = TABLE_COLUMN.search(head)
            long_tag = LONG_TAG.fullmatch(head.strip()) if table and column is None else None
            if column is None and long_tag is None and len(row) == 1:
                paragraph.append(head.strip())
                continue
            flush()
            if column is not None:
                label = head[:column.start() + 1].strip()
                text = [head[column.end():].strip()]
                where = column.end()
                width = min(where - indent_of(head), 18)
            elif long_tag is not None:
                label, first = long_tag.groups()
                text = [first]
                where = -1
                width = 18
            else:
                label = head.strip()
                text = []
                where = indent_of(row[1])
                width = 7
            rest = row[1:]
            if where < 0 and rest:
                where = indent_of(rest[0])
            while rest and indent_of(rest[0]) == where and not TABLE_COLUMN.search(rest[0]):
                text.append(rest[0].strip())
                rest = rest[1:]
            out += [f".TP {width}n", tag(label)]
            if text:
                out.append(escape(" ".join(text)))
            if rest:
                out += [".RS"] + render(rest) + [".RE"]
            tagged = True
        flush()
    return out


def body_roff(title, lines):
    if title == "SYNOPSIS":
        return synopsis(lines)
    if title in ("EXAMPLE", "EXAMPLES"):
        return preformatted(lines)
    return render(lines)


def name_line(lines):
    name, _, what = " ".join(l.strip() for l in lines).partition(" - ")
    return name, what


def quoted(text):
    return '"' + text.replace('"', '""') + '"'


def man_page(program, version, date):
    name = os.path.basename(program)
    main = parse_page(run_help(program))
    out = [f'.TH {quoted(name.upper())} 1 {quoted(date)} {quoted("korvane-isp " + version)} '
           '"User Commands"', ".nh", ".ad l"]
    for title, lines in main:
        out.append(".SH " + quoted(title))
        if title == "NAME":
            page_name, what = name_line(lines)
            out.append(escape(page_name) + " \\- " + escape(what))
        else:
            out += body_roff(title, lines)
    shared = {title: lines for title, lines in main}
    for command, _ in command_table(main):
        page = parse_page(run_help(program, command))
        page_name, what = name_line(dict(page).get("NAME", [f"{name} {command}"]))
        out += [".SH " + quoted(page_name.upper()), escape(what[:1].upper() + what[1:]) + "."]
        for title, lines in page:
            if title == "NAME" or shared.get(title) == lines:
                continue
            out.append(".SS " + quoted(title[:1] + title[1:].lower()))
            out += body_roff(title, lines)
    return "\n".join(out) + "\n"


# ---------------------------------------------------------------- completion data

def command_table(sections):
    """[(command, what)] from the COMMANDS section's table."""
    lines = dict(sections).get("COMMANDS", [])
    return [m.groups() for m in (re.match(r"([a-z][a-z-]*) {2,}(\S.*)", l) for l in lines) if m]


OPTION = re.compile(r"(?<![\w-])(-{1,2}[A-Za-z][\w-]*)"
                    r"(?:[ =]([A-Z][A-Z0-9_]*|[a-z0-9]+(?:\|[a-z0-9]+)+)(?![\w-]))?")


def options_of(sections, program, command):
    """{option: metavariable or ''} of the SYNOPSIS and the OPTIONS section's tags,
    with the short and long spellings of one option on one tag line paired."""
    found = {}
    table = dict(sections)
    tags = []
    for line in table.get("SYNOPSIS", []):
        if tags and indent_of(line) > 0:
            tags[-1] += " " + line.strip()  # a command's synopsis goes on
        else:
            tags.append(line)
    for line in table.get("OPTIONS", []):
        if line.strip() and indent_of(line) == 0:
            tags.append(re.split(r" {2,}", line)[0])
    for line in tags:
        words = line.split()
        if (len(words) > 1 and words[0] == os.path.basename(program) and
                re.fullmatch(r"[a-z][a-z-]*", words[1]) and words[1] != command):
            continue  # the synopsis of another command
        spelled = OPTION.findall(line)
        value = next((meta for _, meta in spelled if meta), "")
        for option, meta in spelled:
            # "-p, --port PORT" and "--port PORT, -p PORT": one option, one value.
            if len(spelled) == 2 and "," in line and line.lstrip().startswith("-"):
                meta = meta or value
            if option not in found or meta:
                found[option] = meta
    return found


def takes_hex(sections, program, command):
    synopsis = " ".join(dict(sections).get("SYNOPSIS", []))
    return re.search(rf"\b{re.escape(command)} FILE\b", synopsis) is not None


def value_kind(option, meta):
    """port, file, rate, a list of words, or '' (a value without completion)."""
    if not meta:
        return None
    if "|" in meta:
        return "words:" + meta.replace("|", " ")
    if meta == "PORT":
        return "port"
    if meta in ("FILE", "OUT", "PATH"):
        return "file"
    if option in ("--baud", "-b"):
        return "rate"
    return ""


def completion_data(program):
    main = parse_page(run_help(program))
    commands = command_table(main)
    data = {"": (options_of(main, program, ""), False)}
    for command, _ in commands:
        page = parse_page(run_help(program, command))
        data[command] = (options_of(page, program, command), takes_hex(page, program, command))
    return commands, data


RATES = "9600 19200 38400 57600 115200 230400 460800"


def bash_words(words):
    return " ".join(sorted(words))


def bash_completion(program):
    name = os.path.basename(program)
    var = "_" + re.sub(r"\W", "_", name)
    commands, data = completion_data(program)
    kinds = {}
    for options, _ in data.values():
        for option, meta in options.items():
            kind = value_kind(option, meta)
            if kind is not None:
                kinds[option] = kind
    out = [f"# bash completion for {name}, made from its --help pages at build time.", ""]
    out.append(BASH_COMMON)
    out.append(f"{var}_commands=({' '.join(c for c, _ in commands)})")
    out.append(f"declare -A {var}_options=(")
    for command, (options, _) in data.items():
        out.append(f"    [{command or '.'}]=\"{bash_words(options)}\"")
    out.append(")")
    out.append(f"declare -A {var}_values=(")
    for option, kind in sorted(kinds.items()):
        out.append(f"    [{option}]=\"{kind}\"")
    out.append(")")
    hex_commands = " ".join(c for c, (_, hex_file) in data.items() if hex_file)
    out.append(f"{var}_hex=({hex_commands})")
    out.append(f"{var}() {{ _korvane_isp_complete {var}; }}")
    out.append(f"complete -F {var} {name}")
    return "\n".join(out) + "\n"


BASH_COMMON = r'''# Serial ports for --port: the terminals in /dev (by name or path) and the
# stable names of USB adapters.
_korvane_isp_ports() {
    local port
    local -a ports=()
    for port in /dev/tty[A-Za-z]* /dev/serial/by-id/*; do
        [[ -e $port ]] || continue
        ports+=("$port")
        [[ $port == /dev/tty* && $1 != /* ]] && ports+=("${port#/dev/}")
    done
    COMPREPLY=($(compgen -W "${ports[*]}" -- "$1"))
}

# $1: the prefix of the program's tables (_commands, _options, _values, _hex).
_korvane_isp_complete() {
    local -n commands_=${1}_commands options_=${1}_options values_=${1}_values hex_=${1}_hex
    local cur=${COMP_WORDS[COMP_CWORD]} prev= command= i word
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $word == -* ]]; then
            [[ -n ${values_[$word]+set} ]] && ((i++))
        elif [[ " ${commands_[*]} " == *" $word "* ]]; then
            command=$word
            break
        fi
    done
    COMPREPLY=()
    if [[ -n ${values_[$prev]+set} ]]; then
        case ${values_[$prev]} in
            port) _korvane_isp_ports "$cur" ;;
            file) compopt -o filenames 2>/dev/null
                  COMPREPLY=($(compgen -f -- "$cur")) ;;
            rate) COMPREPLY=($(compgen -W "''' + RATES + r'''" -- "$cur")) ;;
            words:*) COMPREPLY=($(compgen -W "${values_[$prev]#words:}" -- "$cur")) ;;
        esac
        return 0
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "${options_[${command:-.}]}" -- "$cur"))
    elif [[ -z $command && ${#commands_[@]} -gt 0 ]]; then
        COMPREPLY=($(compgen -W "${commands_[*]}" -- "$cur"))
    elif [[ -n $command && " ${hex_[*]} " == *" $command "* ]]; then
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -X '!*.[hH][eE][xX]' -- "$cur")
                   $(compgen -f -X '!*.[bB][iI][nN]' -- "$cur") $(compgen -d -- "$cur"))
    elif [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "${options_[.]}" -- "$cur"))
    fi
    return 0
}
'''


def zsh_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def zsh_specs(options):
    specs = []
    for option, meta in sorted(options.items()):
        kind = value_kind(option, meta)
        repeat = "*" if option in ("--port", "-p") else ""
        if kind is None:
            specs.append(zsh_quote(f"{repeat}{option}"))
            continue
        action = {"port": "_korvane_isp_ports", "file": "_files",
                  "rate": f"({RATES})"}.get(kind, "")
        if kind.startswith("words:"):
            action = "(" + kind[len("words:"):] + ")"
        equals = "=" if option.startswith("--") else ""
        specs.append(zsh_quote(f"{repeat}{option}{equals}:{meta.lower()}:{action}"))
    return specs


def zsh_completion(program):
    name = os.path.basename(program)
    fn = "_" + re.sub(r"\W", "_", name)
    commands, data = completion_data(program)
    out = [f"#compdef {name}",
           f"# zsh completion for {name}, made from its --help pages at build time.", "",
           "(( $+functions[_korvane_isp_ports] )) || _korvane_isp_ports() {",
           "    local -a ports",
           "    ports=(/dev/tty[A-Za-z]*(N) /dev/serial/by-id/*(N))",
           "    _describe -t ports 'serial port' ports",
           "    compadd -- ${${(M)ports:#/dev/tty*}#/dev/}",
           "}",
           "",
           f"{fn}() {{",
           "    local curcontext=$curcontext state line",
           "    local -a commands"]
    global_specs = zsh_specs(data[""][0])
    if not commands:
        out.append("    _arguments -s " + " ".join(global_specs))
        out += ["}", "", f'{fn} "$@"']
        return "\n".join(out) + "\n"
    out.append("    commands=(" + " ".join(zsh_quote(f"{c}:{w}") for c, w in commands) + ")")
    out.append("    _arguments -C " + " ".join(global_specs) +
               " '1:command:->command' '*::argument:->argument'")
    out += ["    case $state in",
            "        command) _describe -t commands command commands ;;",
            "        argument)",
            "            case $words[1] in"]
    for command, _ in commands:
        options, hex_file = data[command]
        specs = zsh_specs(options)
        if hex_file:
            specs.append(zsh_quote("1:HEX or raw file:_files -g '*.(#i)(hex|bin)(-.)'"))
        out.append(f"                {command}) _arguments -s {' '.join(specs)} ;;")
    out += ["            esac ;;", "    esac", "}", "", f'{fn} "$@"']
    return "\n".join(out) + "\n"


def main(argv):
    if len(argv) < 4:
        sys.exit(__doc__)
    what, program, output = argv[1:4]
    if what == "man":
        extra = dict(zip(argv[4::2], argv[5::2]))
        text = man_page(program, extra.get("--version", ""), extra.get("--date", ""))
        with open(output, "wb") as out:
            # No name and time in the gzip header: the same page gives the same bytes.
            with gzip.GzipFile(filename="", mode="wb", fileobj=out, compresslevel=9,
                               mtime=0) as zipped:
                zipped.write(text.encode())
    elif what == "gzip":
        with open(program, "rb") as source, open(output, "wb") as out:
            with gzip.GzipFile(filename="", mode="wb", fileobj=out, compresslevel=9,
                               mtime=0) as zipped:
                zipped.write(source.read())
    elif what in ("bash", "zsh"):
        text = bash_completion(program) if what == "bash" else zsh_completion(program)
        with open(output, "w") as out:
            out.write(text)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
