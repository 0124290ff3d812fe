#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# A MODBUS TCP server by others (pymodbus) for pelk-cli to talk to: unit 1,
# addresses from 0 (zero_mode), holding register a = 10 a, input register
# a = 3 a, coil a = a odd, discrete input a = a divisible by 3. Listens on
# 127.0.0.1 at the port given and says "listening" once it does;
# SIGTERM stops it.
import asyncio
import signal
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server import StartAsyncTcpServer
from pymodbus.transaction import ModbusSocketFramer


def main():
    port = int(sys.argv[1])
    n = 200
    store = ModbusSlaveContext(
        co=ModbusSequentialDataBlock(0, [a % 2 == 1 for a in range(n)]),
        di=ModbusSequentialDataBlock(0, [a % 3 == 0 for a in range(n)]),
        hr=ModbusSequentialDataBlock(0, [10 * a for a in range(n)]),
        ir=ModbusSequentialDataBlock(0, [3 * a for a in range(n)]),
        zero_mode=True)
    context = ModbusServerContext(slaves={1: store}, single=False)

    async def run():
        server = await StartAsyncTcpServer(context=context, address=("127.0.0.1", port),
                                           framer=ModbusSocketFramer, defer_start=True)
        serving = asyncio.ensure_future(server.serve_forever())
        asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, serving.cancel)
        await server.serving
        print("listening", flush=True)
        try:
            await serving
        except asyncio.CancelledError:
            pass

    asyncio.run(run())


if __name__ == "__main__":
    main()
