#include "crashlog/crashreport.h"

#include <cstring>

#include "crashlog/crashreportwriter.h"

void WriteCrashReport(const wchar_t* report_folder, EXCEPTION_POINTERS* pointers, DWORD thread_id,
                      ReportStages* stages) noexcept {
  const unsigned long report_count = ReadNumberOfReports();
  if (stages != nullptr) stages->number_of_reports = report_count;
  wchar_t folder[kReportPathSize];
  ChooseReportFolder(report_folder, folder);
  const bool have_folder = MakeErrorLogFolder(folder);
  // Where the report goes when the folder takes nothing: the current directory as it is now,
  // read once, so that a host thread changing it later cannot move the report's files.
  wchar_t current[kReportPathSize];
  const bool have_current = CurrentFolder(current);

  char symbol_path[kReportPathSize];
  ReadSymbolSearchPath(symbol_path);
  const DWORD dump_type = ReadMiniDumpType();

  CrashReportWriter writer;
  if (stages != nullptr) writer.BorrowLibraries(stages->kernel, stages->process_status, stages->debug_help);
  writer.SetSymbolSearchPath(symbol_path);

  // The crash handler looked the native calls up at load; a caller without it (stages null) has
  // them looked up now.
  ReportFileState own_state;
  ReportFileState* state = (stages != nullptr && stages->file_state != nullptr) ? stages->file_state : &own_state;
  if (stages == nullptr) LoadNativeFileCalls();
  wchar_t native_folder[kNativePathChars];
  wchar_t native_current[kNativePathChars];
  const bool in_folder = have_folder && NativeFolderPath(folder, native_folder, kNativePathChars);
  const bool in_current = have_current && NativeFolderPath(current, native_current, kNativePathChars);
  BeginReportFileState(state, in_folder ? native_folder : nullptr, in_current ? native_current : nullptr,
                       report_count);
  writer.Adopt(OpenReportFile(state));
  writer.WriteHeader();
  writer.WriteProcessInfo();
  writer.WriteSystemInfo();
  writer.WriteException(pointers, thread_id);
  if (stages != nullptr && stages->crashed_stack_base != 0) writer.WriteRawStack(pointers, stages->crashed_stack_base);
  writer.WriteModules();
  writer.WriteThreads();
  writer.WriteAllThreadStacks();
  writer.ReleaseReportFile();
  state->complete.store(true);
  CommitReportFile(state);
  if (stages != nullptr && stages->text_written != nullptr) SetEvent(stages->text_written);

  const bool dumped = writer.WriteMiniDumpTo(CreateDumpFile(state), dump_type, pointers, thread_id);
  CommitDumpFile(state, dumped);
  if (stages != nullptr && stages->dump_written != nullptr) SetEvent(stages->dump_written);
  writer.Close();
}
