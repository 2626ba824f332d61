#!/usr/bin/env python3
"""Writes the seed corpora of the catalog, settings, proxy, sense, fleet and identity
fuzz targets into corpus/<target>/ (the package corpus has make_corpus.py).

Each seed is small and reaches one accepted or refused path of its parser; the
fuzzers and the corpus tests mutate from here."""
import glob
import json
import os
import struct

TOP = os.path.dirname(os.path.abspath(__file__))


def tools_xml(body):
    return b"\x00" + body


def sense_seed(status, host, driver, pio, sense):
    return bytes([status, host, driver, pio, len(sense)]) + sense


def vm_fixture_sense():
    """The sense bytes the real 6.1 kernel returned, from tests/fixtures/sata-vm."""
    seeds = {}
    for path in sorted(glob.glob(os.path.join(TOP, "..", "tests", "fixtures", "sata-vm", "*.txt"))):
        name = os.path.basename(path)[:-4]
        sense, status, pio = b"", 2, 0
        with open(path) as f:
            for line in f:
                if line.startswith("sense"):
                    sense = bytes.fromhex(line[5:].strip())
                if line.startswith("result"):
                    for field in line.split():
                        if field.startswith("status="):
                            status = int(field[7:], 0)
                if line.startswith("cdb") and " ec " in (" " + line[4:].lower() + " "):
                    pio = 1
        seeds["vm_" + name] = sense_seed(status, 0, 8 if sense else 0, pio, sense)
    return seeds


def ata_string(text, words):
    raw = text.encode().ljust(2 * words, b" ")[: 2 * words]
    return b"".join(bytes([raw[i + 1], raw[i]]) for i in range(0, len(raw), 2))


def identify_block(model, serial, fw, wwn):
    w = bytearray(512)
    w[20:40] = ata_string(serial, 10)
    w[46:54] = ata_string(fw, 4)
    w[54:94] = ata_string(model, 20)
    struct.pack_into("<H", w, 2 * 84, 0x4100)
    struct.pack_into("<H", w, 2 * 87, 0x4100)
    for i in range(4):
        struct.pack_into("<H", w, 2 * (108 + i), (wwn >> (48 - 16 * i)) & 0xFFFF)
    return bytes(w)


CORPORA = {
    "catalog": {
        "tools_ok": tools_xml(b"<tools><pirok>x<minver>4.7.1</minver></pirok></tools>"),
        "tools_other_tool": tools_xml(b"<tools><other><minver>1</minver></other></tools>"),
        "tools_long": tools_xml(b"<tools><pirok>x<minver>" + b"9" * 100 + b"</minver></pirok></tools>"),
        "tools_broken": tools_xml(b"<tools><pirok><minver>4.7"),
        "fum_ok": b"\x01<fw><ver>1.2</ver><dir>rel/1.2</dir><is_d>1</is_d><is_i>0</is_i></fw>",
        "fum_no_dir": b"\x01<fw><ver>1.2</ver></fw>",
        "fum_entities": b"\x01<!DOCTYPE fw [<!ENTITY a \"aaaa\">]><fw><ver>&a;&a;</ver><dir>d</dir></fw>",
        "list_clear": b"\x1e" + b"dsub\n-fw_1.bin\n-.hidden\n-KRV.bin\r\nx\n-no_newline",
        "list_deep": b"\x06" + b"dloop\n" * 4,
        "list_raw_short": b"\x03" + bytes(16),
        "list_raw": b"\x03" + bytes(range(64)),
    },
    "settings": {
        "all": (b"# keys\nlibpkg.key = 00112233445566778899aabbccddeeff\n"
                b"libpkg.iv = ABCDEFGHIJKLMNOP\nlibnet.listing.key=00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff\n"),
        "bad_hex": b"libpkg.key = 0g112233445566778899aabbccddeeff\nlibnet.listing.key = 001122\n",
        "no_equals": b"libpkg.key\n=\n = x\n",
        "crlf_comment": b"test.hexkey = 00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff # c\r\n",
        "empty": b"",
    },
    "proxy": {
        "in_use": b"proxy.example#3128#http#TRUE",
        "off": b"proxy.example#3128#http#FALSE",
        "two_lines": b"proxy.example#31\n28#socks#TRUE\n",
        "few_fields": b"host#",
        "many_fields": b"a#b#c#TRUE#e#f",
        "latin1": b"h\xe9st#80#secure#TRUE",
    },
    "sense": dict(vm_fixture_sense(), **{
        "descriptor_success": sense_seed(2, 0, 8, 0, bytes.fromhex("72011d000000000e090c000000000000000000000050")),
        "fixed_sat_abort": sense_seed(2, 0, 8, 1, bytes.fromhex("700b00000000000a000000000000000004510000")),
        "good_no_sense": sense_seed(0, 0, 0, 0, b""),
        "host_error": sense_seed(0, 7, 0, 0, b""),
        "busy": sense_seed(8, 0, 0, 0, b""),
        "descriptor_truncated": sense_seed(2, 0, 8, 0, bytes.fromhex("7201")),
        "descriptor_len_huge": sense_seed(2, 0, 8, 0, bytes.fromhex("72011d00000000ff09ff")),
    }),
    "fleet": {
        "demo": open(os.path.join(TOP, "..", "demo", "fleet.json"), "rb").read(),
        "one_drive": json.dumps({"drives": [{"path": "/dev/sda", "family": "qx3", "model": "KRV SSD",
                                              "serial": "S1", "firmware": "1.0"}]}).encode(),
        "volumes": json.dumps({"drives": [{"path": "/dev/sda", "family": "sf2", "volumes": [
            {"path": "/dev/sda1", "fs": "ext4", "start": 2048, "size": "1GB", "free": "100MB",
             "mount": ["/mnt/a", "/mnt/b"]}]}]}).encode(),
        "faults": json.dumps({"drives": [{"path": "/dev/sdb", "bus": "sas-bridge", "family": "torrand2",
                                           "variant": "B", "faults": [{"match": {"command": "0x92"},
                                           "times": 2, "ataError": {"status": "0x51", "error": "0x04"}}]}]}).encode(),
        "wrong_types": b'{"drives": [{"path": 5, "capacity": [], "security": "x", "smart": {"attributes": 3}}]}',
        "not_json": b"{\"drives\": [",
    },
    "identity": {
        "sata_as_is": b"\x00",
        "sas_as_is": b"\x01",
        "pcie_as_is": b"\x02",
        "sata_zero_identify": b"\x00" + bytes(512),
        "sata_ff_identify": b"\x00" + b"\xff" * 512,
        "sata_krv_identify": b"\x00" + identify_block("KRV SSD 240GB", "KRV0001", "1.0", 0x5001234567890ABC),
        "sas_inquiry": b"\x01" + bytes(512) + b"\x00\x00\x06\x02\x5b" + bytes(3) + b"KRV     " + b"X" * 16
                       + b"100 " + bytes(96 - 36) + bytes(64),
    },
}

if __name__ == "__main__":
    for target, seeds in CORPORA.items():
        d = os.path.join(TOP, "corpus", target)
        os.makedirs(d, exist_ok=True)
        for name, blob in seeds.items():
            with open(os.path.join(d, name), "wb") as f:
                f.write(blob)
        print(target, len(seeds))
