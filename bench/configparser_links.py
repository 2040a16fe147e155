"""What a user might write instead of linklist: Python's configparser over
each shortcut, appending 'name,URL' and CR LF to out.txt."""
import configparser
import os
import sys

with open("out.txt", "a", encoding="latin-1", newline="") as out:
    for path in sys.argv[1:]:
        parser = configparser.ConfigParser(interpolation=None)
        try:
            parser.read(path, encoding="latin-1")
            url = parser["InternetShortcut"]["URL"]
        except (configparser.Error, KeyError, OSError):
            continue
        name = os.path.splitext(os.path.basename(path.replace("\\", "/")))[0]
        out.write(f"{name},{url}\r\n")
        out.flush()
