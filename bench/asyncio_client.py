#!/usr/bin/env python3
"""The reference of bench/asyncio_compare.cpp: a minimal asyncio client that
gathers what `show statistics namespace` shows, one connection per node and
as few requests as the info protocol allows: the seed is asked for its peers
and namespaces together, every other node for its namespaces, then each node
for all its namespaces' statistics in one request. It prints one line per
node and namespace."""
import asyncio
import struct
import sys


async def ask(reader, writer, commands):
    payload = "".join(c + "\n" for c in commands).encode()
    writer.write(struct.pack(">BBHI", 2, 1, len(payload) >> 32, len(payload) & 0xFFFFFFFF) + payload)
    await writer.drain()
    head = await reader.readexactly(8)
    size = (struct.unpack(">H", head[2:4])[0] << 32) | struct.unpack(">I", head[4:8])[0]
    body = (await reader.readexactly(size)).decode() if size else ""
    out = {}
    for line in body.split("\n"):
        if "\t" in line:
            name, value = line.split("\t", 1)
            out[name] = value
    return out


def peer_endpoints(reply):
    # <generation>,<default port>,[[<id>,<tls name>,[<address>:<port>,...]],...]
    parts = reply.split(",", 2)
    if len(parts) < 3:
        return []
    default_port = int(parts[1] or 3000)
    found = []
    for peer in parts[2][1:-1].split("]],["):
        inner = peer.strip("[]")
        if not inner:
            continue
        address = inner.split(",[", 1)[-1].split(",")[0].strip("[]")
        host, _, port = address.rpartition(":") if ":" in address else (address, "", "")
        found.append((host, int(port) if port else default_port))
    return found


async def node_statistics(host, port, first=None):
    reader, writer = await asyncio.open_connection(host, port)
    try:
        reply = first if first is not None else await ask(reader, writer, ["namespaces"])
        namespaces = [n for n in reply.get("namespaces", "").split(";") if n]
        stats = await ask(reader, writer, ["namespace/" + n for n in namespaces])
        return {n: dict(f.split("=", 1) for f in stats.get("namespace/" + n, "").split(";") if "=" in f)
                for n in namespaces}
    finally:
        writer.close()


async def main(seed_host, seed_port):
    reader, writer = await asyncio.open_connection(seed_host, seed_port)
    first = await ask(reader, writer, ["peers-clear-std", "namespaces"])
    writer.close()
    nodes = [(seed_host, seed_port)] + peer_endpoints(first.get("peers-clear-std", ""))
    results = await asyncio.gather(*(node_statistics(h, p, first if i == 0 else None) for i, (h, p) in enumerate(nodes)))
    for (host, port), per_ns in zip(nodes, results):
        for ns, fields in sorted(per_ns.items()):
            print(f"{host}:{port} {ns} " + " ".join(f"{k}={v}" for k, v in sorted(fields.items())))


if __name__ == "__main__":
    host, port = sys.argv[1].rsplit(":", 1)
    asyncio.run(main(host, int(port)))
