#!/usr/bin/env python3
"""The manual pages format without a warning, and zel-flash(1) agrees with zel-flash --help:

- every option --help prints is an entry of OPTIONS, and every entry there is an option --help
  prints;
- every JSON event --help names is an entry of JSON LINES, every quoted JSON field appears there
  quoted, and every value of a list such as "O: succeeded, noDevice, ..." appears there.

Usage: man_test.py ZEL_FLASH MAN_DIR
"""

import os
import re
import subprocess
import sys

zel_flash, man_dir = sys.argv[1:3]
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def render(page):
    """The page as man shows it, unhyphenated and unwrapped enough for words to be found whole."""
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="250", MANROFFOPT="-rHY=0", MANPAGER="cat", PAGER="cat")
    result = subprocess.run(["man", "--warnings", "-l", page], env=env, capture_output=True, text=True)
    if result.returncode != 0 or result.stderr.strip():
        fail(f"man -l {os.path.basename(page)}: exit {result.returncode}: {result.stderr.strip()}")
    return re.sub(".\b", "", result.stdout)


def rendered_section(text, name):
    match = re.search(rf"^{re.escape(name)}\n(.*?)(?=^\S|\Z)", text, re.M | re.S)
    return match.group(1) if match else ""


def deroff(line):
    """A line of roff source as text: no macro name, no font changes, no argument quotes."""
    line = re.sub(r"^\.\w+\s*", "", line)
    line = re.sub(r"\\f[BIRP]", "", line).replace('"', "")
    return line.replace(r"\-", "-").replace(r"\(dq", '"').replace(r"\~", " ")


def source_tags(source, name):
    """The tags of the .TP entries in a section of the page's source."""
    section = re.search(rf'^\.SH "?{re.escape(name)}"?\n(.*?)(?=^\.SH|\Z)', source, re.M | re.S)
    lines = section.group(1).splitlines() if section else []
    return [deroff(lines[i + 1]) for i, line in enumerate(lines[:-1]) if line.startswith(".TP")]


for page in ("zel-flash.1", "qh-zel-updater.1"):
    text = render(os.path.join(man_dir, page))
    for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "FILES", "SEE ALSO"):
        if not rendered_section(text, heading).strip():
            fail(f"{page} has no {heading} section")

help_text = subprocess.run([zel_flash, "--help"], capture_output=True, text=True, check=True).stdout
page = os.path.join(man_dir, "zel-flash.1")
source = open(page, encoding="utf-8").read()
text = render(page)

# Options: a dash at the start of a word, then a letter (so "end-of-file" and "-" are not options).
option_pattern = r"(?<![\w-])(--?[A-Za-z][\w-]*)"
help_options = set(re.findall(option_pattern, help_text))
page_options = {o for tag in source_tags(source, "OPTIONS") for o in re.findall(option_pattern, tag)}

for option in sorted(help_options - page_options):
    fail(f"zel-flash --help prints {option}, which has no entry in OPTIONS of zel-flash.1")
for option in sorted(page_options - help_options):
    fail(f"zel-flash.1 has an OPTIONS entry for {option}, which zel-flash --help does not print")

# JSON lines: the events, the quoted fields and the listed values.
json_text = rendered_section(text, "JSON LINES")
json_words = set(re.findall(r"\w+", json_text))
json_tags = source_tags(source, "JSON LINES")

for event in sorted(set(re.findall(r'"event":"(\w+)"', help_text))):
    if f'"event":"{event}"' not in json_tags:
        fail(f'zel-flash --help names the JSON event "{event}", which has no entry in JSON LINES of zel-flash.1')

for field in sorted(set(re.findall(r'"(\w+)"', help_text))):
    if f'"{field}"' not in json_text:
        fail(f'zel-flash --help names the JSON field "{field}", which JSON LINES of zel-flash.1 does not')

flat_help = " ".join(help_text.split())
for values in re.findall(r"(?<!\w)[A-Z]: (\w+(?:, \w+)*)", flat_help):
    for value in values.split(", "):
        if value not in json_words:
            fail(f"zel-flash --help lists the JSON value {value}, which JSON LINES of zel-flash.1 does not")

if not help_options or not json_tags:
    fail(f"nothing found to compare: options {sorted(help_options)}, JSON entries {json_tags}")

if failures:
    sys.exit(1)

print(f"PASS: zel-flash.1 describes the {len(help_options)} options and the JSON lines that --help prints")
