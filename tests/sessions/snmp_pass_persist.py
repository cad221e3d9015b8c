#!/usr/bin/env python3
"""pass_persist helper of the SNMP sensor tests.

snmpd starts it with two paths: a values file, read afresh for every
request, whose lines are "OID TYPE VALUE" (TYPE as pass_persist knows it:
integer, gauge, string, ...), and a requests file to which every request is
appended as "get OID". An OID missing from the values file is answered NONE.
"""
import sys


def lookup(values_path, oid):
    try:
        with open(values_path, encoding="utf-8") as values:
            for line in values:
                parts = line.strip().split(None, 2)
                if len(parts) == 3 and parts[0] == oid:
                    return parts[1], parts[2]
    except OSError:
        pass
    return None


def main():
    values_path, requests_path = sys.argv[1], sys.argv[2]
    for line in sys.stdin:
        command = line.strip()
        if command == "PING":
            print("PONG", flush=True)
        elif command in ("get", "getnext"):
            oid = sys.stdin.readline().strip()
            with open(requests_path, "a", encoding="utf-8") as requests:
                requests.write(command + " " + oid + "\n")
            found = lookup(values_path, oid) if command == "get" else None
            if found:
                print(oid)
                print(found[0])
                print(found[1], flush=True)
            else:
                print("NONE", flush=True)
        elif command == "set":
            sys.stdin.readline()
            sys.stdin.readline()
            print("not-writable", flush=True)
        elif not command:
            break


if __name__ == "__main__":
    main()
