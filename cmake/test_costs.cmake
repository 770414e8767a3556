# Read by ctest in every test folder (cmake/vrk.cmake, vrk_tests): the longest tests start first,
# so a run on few cores does not end waiting on one started last. A build folder that has run its
# tests once orders them by its own measured times instead. Names of another folder are ignored.
foreach(entry IN ITEMS
    CatalogGridTest.PagesFiltersAndSortKeys=120
    CatalogGridTest.SelectionsStatisticsAndPositions=100
    BulkFlowTest.FiftyThousandPricesInAHundredBatchesWithConflicts=80
    CatalogGridTest.CategoryTreeCountsAndProductDetail=80
    CatalogGridTest.CategoryFilterKeepsRecordedCategoriesOnly=75
    ServeTest.ImportOpenOfFiftyMebibytes=70
    ImportCommandsTest.FiftyMebibytesAtMost=47
    CatalogSyncHttpTest.FullCopyThenDeltaThenResync=31
    CatalogExportTest.FiftyThousandProductsFromTheCache=30
    AdminApiRoad.TestSaveOpenCopyChangeAndUndo=24
    ReadingPaths.AgreeOnMutatedRecords=23
    AdminApiRequests.AnswerAfterTheTimeOutIsDelayExceeded=21
    UpdateInstallTest.StartedTogetherNoRunStartsDuringAnInstall=14
    SalesSyncHttpTest.FullCopyThenDeltaThenResync=14
    LinuxInstaller.ASelfTestThatHangsIsKilledWithWhatItStarted=13
    CatalogSyncTest.FailedFetcherStopsTheOthersAndLeavesTheLiveCache=13
    ServeTest.StreamsAndHalfSentRequestsDoNotStarveCommands=12
    SlowShopTest.DocumentsInPartsByTheShopsPace=13
    CacheFileTest.ABusyFileIsReportedAndKept=10)
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 name)
  list(GET pair 1 cost)
  set_tests_properties(${name} PROPERTIES COST ${cost})
endforeach()
