"""What the source checks share: the files git tracks (and new ones it does not ignore), read once,
and the one way they report faults."""
import os
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))


def tracked_files(*patterns):
    """Paths relative to ROOT of the tracked and untracked-but-not-ignored files matching the git
    pathspecs (all files when none), build folders left out."""
    out = subprocess.run(["git", "ls-files", "-co", "--exclude-standard", *patterns], cwd=ROOT,
                         capture_output=True, text=True, check=True).stdout
    return [f for f in out.split("\n") if f and not f.startswith("build/")]


def read_texts(files):
    """Path -> text of each file that still exists (a deleted but tracked file is skipped)."""
    texts = {}
    for f in files:
        path = os.path.join(ROOT, f)
        if os.path.exists(path):
            with open(path, encoding="utf-8", errors="replace") as stream:
                texts[f] = stream.read()
    return texts


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


def report(name, faults, what, passed):
    """Prints each fault and a summary; the exit status for the check."""
    for fault in faults:
        print(fault)
    if faults:
        print(f"{name}: {len(faults)} {what}", file=sys.stderr)
        return 1
    print(f"{name}: {passed}")
    return 0
