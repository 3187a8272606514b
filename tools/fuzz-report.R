# Robustness figures: runs every call of the fuzz table (tests/testthat/helper-fuzz.R and the cases
# of tests/testthat/test-fuzz.R) and every method on designs changed after construction, each in a
# forked child with a time limit, and counts clean errors, crashes, hangs, raw C++ texts, warning
# floods and (under the sanitizers, with ASAN_OPTIONS/UBSAN_OPTIONS log_path set to
# <dir>/asan and <dir>/ubsan) sanitizer reports. With gcc's runtimes preloaded into R, the
# AddressSanitizer reports land in <dir>/asan.<pid> while UndefinedBehaviorSanitizer writes to
# standard error: count its "runtime error:" lines in the output as well.
# Usage: Rscript tools/fuzz-report.R [sanitizer log dir] [seconds per call] [case pattern]
# The case pattern (a regular expression, "" for all) keeps the calls whose case name, or for the
# changed designs the design's name, matches it: "tite_boin12|comb_boin12" for two families.
# For example, against the copy `make sanitize` built:
#   LD_PRELOAD=$(readlink -f $(g++ -print-file-name=libasan.so)) \
#   ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:log_path=/tmp/fz/asan \
#   R_LIBS=/tmp/dosewright-sanitize/lib Rscript tools/fuzz-report.R /tmp/fz 10 2>&1 | tee fz.log
args <- commandArgs(trailingOnly = TRUE)
log_dir <- if (length(args) >= 1L) args[1] else ""
limit <- if (length(args) >= 2L) as.numeric(args[2]) else 10
pattern <- if (length(args) >= 3L) args[3] else ""
suppressPackageStartupMessages({
  library(Dosewright)
  library(testthat)
  library(parallel)
})

# The fuzz table: the helper, then the top-level statements of the test file except the tests.
source("tests/testthat/helper-fuzz.R", local = globalenv())
exprs <- parse("tests/testthat/test-fuzz.R", keep.source = FALSE)
for (e in exprs) {
  if (is.call(e) && identical(e[[1]], as.name("test_that"))) next
  eval(e, globalenv())
}

calls <- list()
add <- function(label, fun, args) calls[[length(calls) + 1L]] <<- list(label = label, fun = fun,
                                                                        args = args)
keep <- function(name) !nzchar(pattern) || grepl(pattern, name)
for (case in fuzz_env$cases) {
  if (!keep(case$name)) next
  for (arg in names(case$bad)) {
    for (k in seq_along(case$bad[[arg]])) {
      a <- case$args
      a[arg] <- list(case$bad[[arg]][[k]])
      add(sprintf("%s / %s #%d", case$name, arg, k), case$fun, a)
    }
  }
}
# Designs changed after construction, through every method.
edits <- list(
  cohort_size_0 = function(d) { d$cohort_size <- 0; d },
  cohort_size_huge = function(d) { d$cohort_size <- 1e9; d },
  n_cohorts_0 = function(d) { d$n_cohorts <- 0; d },
  start_dose_0 = function(d) { d$start_dose <- 0L; d },
  start_dose_9 = function(d) { d$start_dose <- 9L; d },
  tables_empty = function(d) { d$tables <- lapply(d$tables, function(x) x[0]); d },
  tables_short = function(d) {
    d$tables <- lapply(d$tables, function(x) x[seq_len(min(2, length(x)))])
    d
  },
  max_n_0 = function(d) { d$max_n <- 0L; d },
  window_nan = function(d) {
    d$dlt_window <- NaN
    d$tite$dlt_window <- NaN
    d$timing$tox_window <- NaN
    d
  },
  followed_2 = function(d) {
    d$min_followup_frac <- 2
    d$tite$min_followup_frac <- 2
    d$timing$min_followed_frac <- 2
    d
  })
methods <- list(
  simulate_oc = function(d) simulate_oc(d, true_tox = p3, true_eff = c(0.2, 0.3, 0.4),
                                        true_resp = c(0.2, 0.3, 0.4), n_sims = 20,
                                        progress = FALSE),
  select_mtd = function(d) select_mtd(d, n_pts = c(3, 3, 0), n_tox = c(0, 1, 0)),
  select_obd = function(d) select_obd(d, n_pts = c(3, 3, 0), n_tox = c(0, 1, 0),
                                      n_resp = c(1, 1, 0)),
  next_dose = function(d) next_dose(d, current = 1, n_pts = c(3, 0, 0), n_tox = c(0, 0, 0)),
  replay_trial = function(d) replay_trial(d, de_u = runif(40), gap_u = runif(300),
                                          extra_u = runif(300), true_tox = p3,
                                          true_resp = c(0.2, 0.3, 0.4)))
for (nm in names(designs)) {
  if (!keep(nm)) next
  for (en in names(edits)) {
    changed <- edits[[en]](designs[[nm]])
    for (mn in names(methods)) {
      if (mn == "replay_trial" && nm != "backfill") next
      add(sprintf("changed %s design (%s) / %s", nm, en, mn), methods[[mn]], list(changed))
    }
  }
}

raw_text <- fuzz_raw_text
run_one <- function(cl) {
  p <- mcparallel({
    n_warn <- 0L
    cond <- withCallingHandlers(
      tryCatch({ do.call(cl$fun, cl$args); NULL }, error = function(e) e),
      warning = function(w) {
        if (!grepl("NAs introduced by coercion", conditionMessage(w))) n_warn <<- n_warn + 1L
        invokeRestart("muffleWarning")
      })
    list(error = !is.null(cond), msg = if (is.null(cond)) "" else conditionMessage(cond),
         warnings = n_warn)
  }, silent = TRUE)
  res <- mccollect(p, wait = FALSE, timeout = limit)
  if (is.null(res)) {
    tools::pskill(p$pid, tools::SIGKILL)
    mccollect(p, wait = TRUE)
    return(list(outcome = "hang", pid = p$pid, msg = ""))
  }
  r <- res[[1]]
  if (!is.list(r) || is.null(r$error)) return(list(outcome = "crash", pid = p$pid, msg = ""))
  outcome <- if (r$warnings > 1L) "warning flood" else if (!r$error) "no error" else
    if (grepl(raw_text, r$msg)) "raw C++ text" else "clean error"
  list(outcome = outcome, pid = p$pid, msg = r$msg)
}

start <- proc.time()[["elapsed"]]
out <- lapply(calls, run_one)
elapsed <- proc.time()[["elapsed"]] - start
outcome <- vapply(out, `[[`, "", "outcome")
pids <- vapply(out, `[[`, 0L, "pid")

# Sanitizer reports: one log file per process (name.<pid>).
san <- rep(FALSE, length(calls))
if (nzchar(log_dir) && dir.exists(log_dir)) {
  for (f in list.files(log_dir, full.names = TRUE)) {
    txt <- readLines(f, warn = FALSE)
    if (!any(grepl("ERROR: AddressSanitizer|runtime error:", txt))) next
    pid <- as.integer(sub(".*\\.", "", f))
    san[pids == pid] <- TRUE
  }
}
outcome[san & outcome %in% c("clean error", "no error", "raw C++ text", "warning flood")] <-
  paste(outcome[san & outcome %in% c("clean error", "no error", "raw C++ text",
                                     "warning flood")], "+ sanitizer report")
tab <- table(outcome)
cat(sprintf("%d calls (%d routine, %d exported-function, %d changed-design) in %.0f s\n",
            length(calls), sum(grepl("_cpp /", vapply(calls, `[[`, "", "label"))),
            sum(!grepl("_cpp /|^changed", vapply(calls, `[[`, "", "label"))),
            sum(grepl("^changed", vapply(calls, `[[`, "", "label"))), elapsed))
print(tab)
bad <- outcome != "clean error"
labels <- vapply(calls, `[[`, "", "label")
if (any(bad)) {
  cat("\nProblem calls (first 60):\n")
  cat(sprintf("  %s: %s %s\n", labels[bad], outcome[bad],
              substr(vapply(out[bad], `[[`, "", "msg"), 1, 100))[seq_len(min(60, sum(bad)))],
      sep = "")
}
cat(sprintf(paste("fuzz: %d crashes, %d hangs, %d sanitizer reports, %d raw C++ texts,",
                  "%d warning floods, %d calls without error\n"),
            sum(outcome == "crash"), sum(outcome == "hang"), sum(san), sum(grepl("raw C", outcome)),
            sum(grepl("warning flood", outcome)), sum(grepl("^no error", outcome))))
