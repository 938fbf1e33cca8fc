#!/usr/bin/python3
"""A relay on loopback for an FTP control connection over a slow link: what the server sends reaches
the client DELAY_MS later, in order; what the client sends goes at once. Usage: slow_link.py PORT
DELAY_MS. Prints the port it listens on, then relays until it is killed. The data connections do not
pass it: in active mode the server connects to the client's own port."""

import asyncio
import sys


async def relay(source, sink, delay):
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def deliver():
        while True:
            when, data = await queue.get()
            if data is None:
                break
            if when > loop.time():
                await asyncio.sleep(when - loop.time())
            sink.write(data)
            await sink.drain()
        sink.close()

    delivering = asyncio.create_task(deliver())
    try:
        while True:
            data = await source.read(65536)
            if not data:
                break
            queue.put_nowait((loop.time() + delay, data))
    finally:
        queue.put_nowait((0, None))
        await delivering


async def main():
    port, delay = int(sys.argv[1]), float(sys.argv[2]) / 1000.0

    async def connection(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", port)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(relay(client_reader, server_writer, 0.0),
                             relay(server_reader, client_writer, delay), return_exceptions=True)

    listener = await asyncio.start_server(connection, "127.0.0.1", 0)
    print(listener.sockets[0].getsockname()[1], flush=True)
    await listener.serve_forever()


asyncio.run(main())
