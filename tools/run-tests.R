# Run the test suite against the installed package. The last line, "N passed, N failed", counts
# expectations (testthat's PASS figure); an error inside a test counts as one failure.
Sys.setenv(NOT_CRAN = "true")
suppressPackageStartupMessages({
  library(testthat)
  library(Dosewright)
})
# On a terminal, testthat's live progress; otherwise (CI logs, files) one line per test file,
# without the spinner frames that a log would keep.
reporter <- if (isatty(stdout())) {
  testthat::ProgressReporter$new(show_praise = FALSE)
} else {
  quiet <- R6::R6Class("FileProgressReporter", inherit = testthat::ProgressReporter,
                       public = list(should_update = function() FALSE))
  quiet$new(show_praise = FALSE)
}
res <- testthat::test_dir("tests/testthat", package = "Dosewright", load_package = "installed",
                          reporter = reporter, stop_on_failure = FALSE,
                          stop_on_warning = FALSE)
df <- as.data.frame(res)
n_failed <- sum(df$failed) + sum(df$error)
n_passed <- sum(df$passed)
n_skipped <- sum(df$skipped)
cat(sprintf("\nTest blocks: %d, of which %d failed or erred; %d skipped expectations.\n",
            nrow(df), sum(df$failed > 0 | df$error), n_skipped))
cat(sprintf("%d passed, %d failed\n", n_passed, n_failed))
quit(status = if (n_failed > 0) 1 else 0)
