#!/usr/bin/env python3
"""The message bus byte for byte, checked by a client written from the
framing rules alone (the socket module, AF_UNIX SOCK_SEQPACKET): replies,
answers, notifications, the split into records, and how the server takes
bad input, floods and stops.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bus_peer import (VERSION_REPLY, VERSION_REQUEST, Monitor, closed_by_server, length_record,  # noqa: E402
                      receive_message, receive_records, send_message, wait_until)


class BusTest(unittest.TestCase):
    stand_in = False

    def setUp(self):
        self.monitor = Monitor(stand_in=self.stand_in)
        self.addCleanup(self.monitor.stop)

    def client(self):
        peer = self.monitor.connect()
        self.addCleanup(peer.close)
        return peer

    def assert_serves(self, peer):
        send_message(peer, VERSION_REQUEST)
        self.assertEqual(receive_message(peer), VERSION_REPLY)


class Replies(BusTest):
    def test_version_reply_and_its_records(self):
        peer = self.client()
        send_message(peer, VERSION_REQUEST)
        self.assertEqual(receive_records(peer), [bytes([2 + 4, 0, 0, 0]), VERSION_REPLY])

    def test_unsupported_commands_get_the_answer_with_the_whole_request(self):
        peer = self.client()
        cases = [
            (bytes([0x5A, 0x0D]), bytes([0x0E, 0x01, 0x00, 0x5A, 0x0D])),
            (bytes([0x5A, 0x00]), bytes([0x0E, 0x01, 0x00, 0x5A, 0x00])),
            (bytes([0x5B, 0x63, 0x01]), bytes([0x0F, 0x01, 0x00, 0x5B, 0x63, 0x01])),
        ]
        for request, answer in cases:
            with self.subTest(request=request.hex()):
                send_message(peer, request)
                self.assertEqual(receive_message(peer), answer)

    def test_a_3000_byte_message_goes_out_as_1024_1024_952(self):
        peer = self.client()
        request = bytes([0x5A, 0x63]) + bytes(range(256)) * 11 + bytes(2997 - 2 - 2816)
        self.assertEqual(len(request), 2997)
        send_message(peer, request, split=700)
        records = receive_records(peer)
        self.assertEqual([len(record) for record in records], [4, 1024, 1024, 952])
        self.assertEqual(records[0], length_record(3000))
        self.assertEqual(b"".join(records[1:]), bytes([0x0E, 0x01, 0x00]) + request)

    def test_service_command_notifies_the_other_clients(self):
        watcher = self.client()
        self.assert_serves(watcher)
        service = self.client()
        send_message(service, bytes([0x72, 0x0B]))
        self.assertEqual(receive_message(watcher), bytes([0x5A, 0x0B]))
        # The sender is not told; its next message is its own reply.
        self.assert_serves(service)

    def test_stop_tells_every_client_then_closes(self):
        watchers = [self.client() for _ in range(3)]
        for watcher in watchers:
            self.assert_serves(watcher)
        send_message(watchers[0], bytes([0x5A, 0x0F]))
        for watcher in watchers:
            self.assertEqual(receive_message(watcher), bytes([0x5A, 0x0E]))
            self.assertTrue(closed_by_server(watcher))
        self.assertEqual(self.monitor.process.wait(20), 0)


class RelayedNotifications(BusTest):
    """The stand-in takes internal commands from any client; the monitor
    takes them only from its own threads (and refuses them from clients)."""

    stand_in = True

    def test_notifications_reach_every_client_in_two_byte_messages(self):
        watchers = [self.client() for _ in range(3)]
        for watcher in watchers:
            self.assert_serves(watcher)
        poster = self.client()
        # Internal commands 13 and 12 as the monitor's threads post them.
        send_message(poster, bytes([0x6A, 0x0D]))
        send_message(poster, bytes([0x6A, 0x0C]))
        for watcher in watchers + [poster]:
            self.assertEqual(receive_records(watcher), [length_record(2), bytes([0x5A, 0x0C])])
            self.assertEqual(receive_records(watcher), [length_record(2), bytes([0x5A, 0x0D])])


class BadInput(BusTest):
    def test_each_ends_that_connection_with_a_log_line(self):
        cases = [
            ("length and bytes in one record", [length_record(2) + VERSION_REQUEST], False,
             "CServerPipeConnection::WaitForRead failed read data size"),
            ("four gigabytes announced", [length_record(0xFFFFFFFF)], False,
             "CServerPipeConnection::WaitForRead message too large (4294967295 bytes)"),
            ("65536 bytes announced", [length_record(65536)], False,
             "CServerPipeConnection::WaitForRead message too large (65536 bytes)"),
            ("closed in the middle", [length_record(3000), bytes(1024)], True,
             "CServerPipeConnection::ReadFile failed"),
            ("a record past the message's end", [length_record(2), bytes(3)], False,
             "CServerPipeConnection::ReadFile failed"),
        ]
        good = self.client()
        for name, records, close_after, logged in cases:
            with self.subTest(name):
                bad = self.monitor.connect()
                for record in records:
                    bad.send(record)
                if close_after:
                    bad.close()
                else:
                    self.assertTrue(closed_by_server(bad))
                    bad.close()
                self.assertTrue(wait_until(lambda: logged in self.monitor.log()), self.monitor.log())
                self.assert_serves(good)

    def test_empty_and_unknown_messages_are_dropped_and_the_client_stays(self):
        peer = self.client()
        for message in [b"", bytes([0x2A]), bytes([0xFA, 0x01]), bytes([0x6A, 0x63]), bytes([0x72, 0x63])]:
            with self.subTest(message=message.hex()):
                send_message(peer, message)
                self.assert_serves(peer)

    def test_silent_and_half_finished_clients_hold_up_nobody(self):
        silent = self.client()
        half = self.client()
        half.send(length_record(100))
        half.send(bytes(10))
        for _ in range(5):
            other = self.monitor.connect()
            self.assert_serves(other)
            other.close()
        send_message(self.client(), bytes([0x5A, 0x0F]))
        for peer in (silent, half):
            self.assertEqual(receive_message(peer), bytes([0x5A, 0x0E]))
            self.assertTrue(closed_by_server(peer))
        self.assertEqual(self.monitor.process.wait(20), 0)

    def test_a_thousand_clients_leave_no_descriptor_or_thread_behind(self):
        probe = self.client()
        self.assert_serves(probe)
        descriptors = self.monitor.descriptors()
        threads = self.monitor.threads()
        for i in range(1000):
            peer = self.monitor.connect()
            kind = i % 4
            if kind == 0:
                send_message(peer, bytes([0x5A, i % 256]))
            elif kind == 1:
                peer.send(length_record(50))
                peer.send(bytes(20))
            elif kind == 2:
                peer.send(length_record(0xFFFFFFFF))
            peer.close()
        self.assert_serves(probe)
        settled = wait_until(lambda: self.monitor.descriptors() <= descriptors and self.monitor.threads() <= threads,
                             limit=30)
        self.assertTrue(settled, "%d descriptors (were %d), %d threads (were %d)" % (
            self.monitor.descriptors(), descriptors, self.monitor.threads(), threads))
        self.assert_serves(probe)


if __name__ == "__main__":
    unittest.main(verbosity=2)
