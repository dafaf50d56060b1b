#!/usr/bin/env python3
"""Writes wqz/data/words.txt: the 3177 words that spell a world coordinate.

Run once by hand and commit the output; the build only embeds the text file. The words come from
Debian's wamerican-small list (/usr/share/dict/american-english-small), the
common-word size of that list, less a few words nobody wants in the name of a place. Selection and order are fixed by a
salted SHA-256 of each word, so the output never depends on the machine or the Python version.

Shape of the list: the first few hundred entries are short words in no particular order, after
them the words grow longer with the position. The rows whose words are fixed by the format stay
where they are.
"""
import hashlib
import re
import sys
from pathlib import Path

SIZE = 3177
HEAD = ["work", "kid", "long", "service", "able"]
TAIL = ["responsibility", "instrumentation", "electromagnetic", "telecommunications"]
HEAD_SIZE = 300  # short words, shuffled
# Words of each length after the head, in order of length; they fill the rows up to the tail.
LENGTH_QUOTAS = {4: 300, 5: 400, 6: 450, 7: 450, 8: 400, 9: 330, 10: 250, 11: 150, 12: 90,
                 13: 40, 14: 13}
# Vulgar or slur words present in the source list; a place spelling must be safe to read aloud.
UNWANTED = {"whore", "whores", "slut", "sluts", "fuck", "fucks", "shit", "shits", "cunt", "cunts",
            "dick", "dicks", "cock", "cocks", "piss", "pissed", "twat", "bitch", "bitches",
            "bastard", "bastards", "nigger", "niggers", "fag", "fags", "faggot", "faggots",
            "dyke", "dykes", "rape", "raped", "rapes", "rapist", "tits", "crap", "wank", "porn",
            "anal", "anus", "penis", "vagina", "semen", "horny", "kike", "spic", "chink", "gook",
            "retard", "retarded", "nazi", "nazis", "pimp", "pimps", "boob", "boobs", "milf"}
WORD = re.compile(r"^[a-z]{3,18}$")


def key(word):
    return hashlib.sha256(b"tarnic-words:" + word.encode()).digest()


def main():
    source = Path(sys.argv[1] if len(sys.argv) > 1 else "/usr/share/dict/american-english-small")
    out = Path(sys.argv[2] if len(sys.argv) > 2 else
               Path(__file__).resolve().parent.parent / "wqz/data/words.txt")
    fixed = set(HEAD + TAIL)
    pool = sorted({w for w in source.read_text().split() if WORD.match(w)} - fixed - UNWANTED, key=key)

    head_pool = [w for w in pool if len(w) <= 5]
    head = HEAD + head_pool[:HEAD_SIZE - len(HEAD)]
    used = set(head)
    body = []
    for length, quota in LENGTH_QUOTAS.items():
        body += [w for w in pool if len(w) == length and w not in used][:quota]
    words = head + body + TAIL

    assert len(words) == SIZE, len(words)
    assert len(set(words)) == SIZE
    assert all(WORD.match(w) for w in words)
    assert words[:5] == HEAD and words[-4:] == TAIL
    out.write_text("".join(w + "\n" for w in words))
    print(f"wrote {len(words)} words to {out}")


if __name__ == "__main__":
    main()
