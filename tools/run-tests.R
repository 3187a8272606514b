# Run the test suite against the installed package and end with "N passed, N failed".
Sys.setenv(NOT_CRAN = "true")
suppressPackageStartupMessages({
  library(testthat)
  library(Dosewright)
})
res <- testthat::test_dir("tests/testthat", package = "Dosewright", load_package = "installed",
                          reporter = testthat::ProgressReporter$new(show_praise = FALSE),
                          stop_on_failure = FALSE, stop_on_warning = FALSE)
df <- as.data.frame(res)
bad <- df$failed > 0 | df$error
skipped <- !bad & df$skipped
passed <- sum(!bad & !skipped)
failed <- sum(bad)
cat(sprintf("\n%d passed, %d failed, %d skipped\n", passed, failed, sum(skipped)))
quit(status = if (failed > 0) 1 else 0)
