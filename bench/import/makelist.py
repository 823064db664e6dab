#!/usr/bin/env python3
"""Writes a made-up daily ranking list: LINES lines of "rank,domain"."""
import random
import sys

def main():
    if len(sys.argv) != 3:
        sys.exit("usage: makelist.py LINES OUTPUT")
    count = int(sys.argv[1])
    random.seed(20240501)
    tlds = ["com"] * 12 + ["net", "org", "io", "de", "co.uk", "ru", "jp", "fr", "info", "dev", "app", "com.br"]
    syllables = ["ka", "lo", "mi", "ne", "tor", "vel", "an", "ist", "qu", "rex", "sol", "ba", "zen", "ox",
                 "pi", "dra", "mon", "ly", "ter", "ia", "us", "ko", "wa", "fi"]
    seen = set()
    with open(sys.argv[2], "w") as out:
        rank = 0
        while rank < count:
            name = "".join(random.choice(syllables) for _ in range(random.randint(2, 5)))
            if random.random() < 0.2:
                name += str(random.randint(1, 999))
            domain = name + "." + random.choice(tlds)
            if domain in seen:
                continue
            seen.add(domain)
            rank += 1
            out.write(f"{rank},{domain}\n")

main()
