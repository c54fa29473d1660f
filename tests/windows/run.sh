#!/usr/bin/env bash
# Runs the Windows build's tests under Wine: the unit suite, then marbek.exe end to end
# beside the Linux build.
#
#   tests/windows/run.sh WINDOWS_TEST_BUILD LINUX_MARBEK
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "$1" && pwd)
linux=$(realpath "$2")
export WINE=${WINE:-/usr/lib/wine/wine64}
export WINEDEBUG=-all
export WINEPREFIX=$build/wine-prefix
# No window system here; console programs need none. No prompts for Mono or Gecko either.
export WINEDLLOVERRIDES="mscoree=;mshtml="
unset DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  "$WINE" wineboot --init >/dev/null 2>&1 || true
fi
# Left out under Wine, with the reason:
linux_only=(
  # read our workbooks back with the Linux /usr/bin/python3 (openpyxl), which a Windows
  # program cannot start; e2e.py compares the workbooks of both builds with openpyxl instead
  'XlsxWorkbook.NewWorkbookReadsBackInOpenpyxl' 'XlsxWorkbook.EditingATemplateLeavesEveryOtherPartByteForByte'
  'XlsxWorkbook.ColumnWidthSplitsTheTemplatesExistingRanges'
  'XlsxWorkbook.ControlCharactersAndEmojiGiveAWorkbookOpenpyxlOpens'
  'MassUploadWrite.FillsEachFamilysTemplateFromRowSeven' 'MassUploadWrite.TemplateStructureTravelsUntouched'
  'MassUploadWrite.OverlongTextIsCutWithAWarningAndControlCharactersSurvive'
  'BuiltinTemplates.*' 'ProductList.GroupsUnderBoldHeadingsInOrderOfFirstAppearance'
  'ProductList.EmptyListGivesTheHeaderRowAlone' 'XlsxWorkbook.CarriageReturnsReadBackInOpenpyxl'
  'XlsxWorkbook.PrefixedPartsAreReadAndEdited' 'XlsxWorkbook.ANewRowsCellsAreWrittenAsTheTreeWritesThem'
  'XlsxWorkbook.NewRowsLandAfterTheTemplatesRowsWhateverItsTextHolds'
  'XlsxWorkbook.DroppedRowsAreGoneAndTheDimensionEndsBeforeThem'
  'MassUploadWrite.A2023TemplateIsFilledFromRowSixUnderItsBareKeys'
  'MassUploadWrite.A2026TemplateGetsTheGTINAndKeepsItsPaneAndEveryOtherPart'
  'MassUploadWrite.WeightIsInWholeGramsWhereTheTemplateAsksForGrams'
  'MassUploadWrite.ProductsLeftInTheTemplateAreLeftOutWithOneWarning'
  # POSIX permission bits, which reduce to Windows' defaults
  'UpdateInstall.ReplacesTheProgramWithAnExecutableFile' 'ComposeFrame.OutputIsJpegWhateverTheNameSays'
  # the system's words for a directory in the way: "is a directory" on Linux, "permission
  # denied" on Windows (WindowsSelfUpdate covers the failed replacement there)
  'MassUploadWrite.SaveFailureNamesTheCause' 'ComposeFrame.ErrorsNameTheStepThatFailed'
  'UpdateInstall.FailureLeavesTheProgramAndNoTemporaryFile'
  # needs a per-process file size limit for a real write failure; Windows has none
  'StoreTest.SaveFailuresNameTheirStep'
  # the Linux cache folder ($XDG_CACHE_HOME, $HOME/.cache); WindowsFolders covers %LOCALAPPDATA%
  'ResolveFrameImagePath.WritesTheBuiltInFrameToTheCache' 'ResolveFrameImagePath.FallsBackToTheTemporaryDirectory'
  'ResolveFrameImagePath.Failures'
)
filter="-$(IFS=:; echo "${linux_only[*]}")"
echo "unit tests under Wine"
"$WINE" "$build/marbek_tests.exe" --gtest_filter="$filter" "$@"
echo "end-to-end runs under Wine"
/usr/bin/python3 tests/windows/e2e.py "$build" "$linux"
