#!/bin/sh
# What a user might write instead of linklist: a grep and sed pipeline that
# takes each shortcut's URL= line and appends 'name,URL' and CR LF to out.txt.
grep -m1 -H '^URL=' -- "$@" | sed -e 's/\.url:URL=/,/' -e 's/\r*$/\r/' >>out.txt
