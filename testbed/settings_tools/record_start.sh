#!/bin/sh
# Stands in for a settings tool of the product folder (Hannock.exe, Pirrow.exe): appends the
# command line it was started with, its file name and arguments, to <its own path>.log.
line=$(basename "$0")
for arg in "$@"; do line="$line $arg"; done
printf '%s\n' "$line" >> "$0.log"
