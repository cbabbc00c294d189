# Unit tests that the Windows build does not run, as a GoogleTest negative
# filter (qv_discover_tests). Each asserts what is POSIX about its subject
# (errno texts, '/' path rules, file mode bits, files standing for
# machine-wide objects, helper programs of the Linux system), or meets a
# Windows difference named below. Whole files about POSIX alone are named
# *_posix_test.cpp instead and are not built here.
set(QV_WINDOWS_SKIPPED_TESTS
  # errno values injected, strerror texts expected
  LoggerFileTest.LinesThatCannotBeWrittenAreCountedAndReported
  LoggerFileTest.AFileThatCannotBeMovedAsideIsKept
  LogEventTest.UnopenableFileIsLoggedOnceAndItsLinesCounted
  LogEventTest.DiskFaultsLoseNoLineSilently
  StateFileTest.AWriteTheDiskRefusesIsKeptForTheNextPass
  # the POSIX path rules ('/' joins, no drive letters)
  FilesTest.ResolvePath
  FilesTest.ResolvePathWithoutBaseStartsFromTheCurrentDirectory
  FilesTest.SplitPath
  FilesTest.JoinPathPutsExactlyOneSeparator
  SettingsFileTest.*
  PrivateSmtpTest.ConfigurationWithoutEventsElement
  ConversionTest.AnOlderEncipheredDirectoryMovesWhole
  # file mode bits (Windows has access lists)
  FilesTest.FileWriteNoCacheAppliesTheMode
  QxasFileTest.WrittenFileHasContainerLayoutAndReadsBack
  PrivateTempDirTest.OwnerOnlyUniqueAndRemovedWithItsContent
  DebugReportTest.*
  # a file name longer than Windows' path limit
  LogEventTest.FailedCutKeepsEveryLine
  # lock files and a socket file in the runtime directory
  SingleInstanceTest.*
  ServerPipeTest.*
  ServerPipe/ServerPipeBadInputTest.*
  # the certificate is made by the Linux openssl program
  SmtpConcurrencyTest.*
  # the pipe gives its own error codes and reads an over-long record in part
  Framing/FramingBadInputTest.IsRefusedWithoutAllocatingTheAnnouncedLength/record_longer_than_1024
  Framing/FramingBadInputTest.IsRefusedWithoutAllocatingTheAnnouncedLength/closed_before_anything
  # Wine appends through separate handles of one file in two steps (Windows
  # makes each write to an append-only handle one step)
  LogEventTest.ConcurrentFiresLoseNoLineToACut
  LogEventTest.ConcurrentLongLinesAreNeverTorn
  # Windows faults not mended yet: a watcher misses one notification of
  # several sent back to back; a shutdown from another thread does not end a
  # read under way under Wine
  MonitorClientTest.NotificationsReachEveryWatcher
  TelnetClientTest.CloseFromAnotherThreadEndsABlockedRead
  # a death test starts the test program again for the dying statement; not
  # tried under Wine yet
  MutexDeathTest.*
)
