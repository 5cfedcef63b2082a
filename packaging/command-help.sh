#!/bin/sh
# Writes help2man material with a COMMANDS section for a program with subcommands:
# each command's own --help (its usage, what it does, its options), which the
# program's --help does not show.
#
#   command-help.sh PROGRAM OUTPUT.h2m
set -eu
program=$1
out=$2

commands=$("$program" --help | awk '
    /^[A-Za-z][A-Za-z ]*:$/ { listing = ($0 == "Subcommands:"); next }
    listing && /^  [^ ]/ { print $1 }')

{
    # A section of its own, right after the options.
    echo "[>OPTIONS]"
    echo ".SH COMMANDS"
    for command in $commands; do
        "$program" "$command" --help | awk -v command="$command" '
            function roff(text) {
                gsub(/\\/, "\\e", text)
                gsub(/-/, "\\-", text)
                return text
            }
            NR == 1 { summary = $0; next }
            /^Usage: / {
                sub(/^Usage: /, "")
                print ".SS \"" roff($0) "\""
                print roff(summary)
                next
            }
            /^Options:$/ { options = 1; next }
            /^[^ ]/ { options = 0 }
            # An option: names, the kind of value, two blanks and the text; or, when
            # that does not fit, the text alone on the next line.
            options && /^  [^ ]/ {
                line = substr($0, 3)
                gap = index(line, "  ")
                left = gap ? substr(line, 1, gap - 1) : line
                text = gap ? substr(line, gap) : ""
                sub(/^ +/, "", text)
                names = left
                sub(/ .*/, "", names)
                value = substr(left, length(names) + 2)
                required = sub(/ ?REQUIRED$/, "", value)
                if (names == "-h,--help") { skip = 1; next }
                skip = 0
                print ".TP"
                print "\\fB" roff(names) "\\fR" (value != "" ? " \\fI" roff(value) "\\fR" : "") \
                    (required ? " (required)" : "")
                if (text != "") print roff(text)
                next
            }
            options && /^    / && !skip {
                sub(/^ +/, "")
                print roff($0)
            }'
    done
    echo
} >"$out"
