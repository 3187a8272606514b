# Speed and memory figures, run with `make bench`; never run by the tests.
#
# For every design a family file registers (bench_design()), one table shows:
# - native: a native simulation of 10,000 trials, and its ratio to two floors that draw the same
#   number of uniforms: R's runif() in this process, and a compiled loop that calls unif_rand()
#   (built by this script outside the package). No implementation of the rules can beat either.
# - simulate_oc: the whole call (simulation, selection, summaries) for 10,000 trials, and its
#   ratio to the native simulation.
# - peak memory of simulate_oc() for 10,000 and 1,000,000 trials: the growth of the peak resident
#   memory of a fresh R process over what it held before the call (Linux: /proc/self/status).
# Times are the best of interleaved rounds, so that a busy moment of the machine sets no figure.
# Grid designs of 6 x 6 and 10 x 10 combinations are timed once on 1,000 trials (no ratio), and
# further cases of the family files (selections, variants) are shown with their ratio to the
# runif() floor.
#
# Rscript bench/bench.R [--quick] [--no-memory] [--only NAME,NAME]; Rscript bench/bench.R --memory
# DESIGN N prints the peak memory of one run (used by the main script). --only keeps the designs
# of the main table with those names, and skips the grids and further cases.
suppressPackageStartupMessages(library(Dosewright))

bench_env <- new.env()
bench_env$designs <- list()
bench_env$cases <- list()
bench_env$grids <- list()

# Register a design: native(n) runs n trials natively and returns the per-trial results; oc(n)
# calls simulate_oc() for n trials; extra_uniforms(res) counts the uniforms that a native result
# res took from generators other than R's (per-call xoshiro streams), which the floors also draw.
bench_design <- function(name, native, oc, extra_uniforms = function(res) 0) {
  bench_env$designs[[name]] <- list(name = name, native = native, oc = oc,
                                    extra_uniforms = extra_uniforms)
}

# Register a further case: `run()` does the work once; `extra_uniforms` as above, a number.
bench_case <- function(name, run, extra_uniforms = 0) {
  bench_env$cases[[length(bench_env$cases) + 1L]] <-
    list(name = name, run = run, extra_uniforms = extra_uniforms)
}

# Register a grid design timed once: native(n) and oc(n) each run n trials.
bench_grid <- function(name, native, oc, n = 1000) {
  bench_env$grids[[length(bench_env$grids) + 1L]] <- list(name = name, native = native, oc = oc,
                                                          n = n)
}

# Number of uniforms a call takes from R's Mersenne-Twister stream: replay the stream in blocks of
# 624 draws (one refill of the generator's state) until the state words match, then add the
# difference of the position counters.
count_r_uniforms <- function(run, seed = 1L) {
  set.seed(seed, kind = "Mersenne-Twister")
  start <- .Random.seed
  res <- run()
  end <- .Random.seed
  set.seed(seed, kind = "Mersenne-Twister")
  blocks <- 0
  while (!identical(.Random.seed[3:626], end[3:626])) {
    stats::runif(624)
    blocks <- blocks + 1
    if (blocks > 1e6) stop("could not match the generator state")
  }
  list(count = 624 * blocks + (end[2] - start[2]), result = res)
}

# The compiled floor: a loop that draws k uniforms with unif_rand(), in a shared object built
# here from a few lines of C (not part of the package).
compiled_floor <- local({
  fun <- NULL
  function() {
    if (!is.null(fun)) return(fun)
    dir <- tempfile("dwfloor")
    dir.create(dir)
    src <- file.path(dir, "dw_floor.c")
    writeLines(c(
      "#include <R.h>", "#include <Rinternals.h>", "#include <R_ext/Random.h>",
      "SEXP dw_bench_floor(SEXP n) {",
      "  double k = asReal(n), s = 0.0;",
      "  GetRNGstate();",
      "  for (double i = 0; i < k; ++i) s += unif_rand();",
      "  PutRNGstate();",
      "  return ScalarReal(s);",
      "}"), src)
    out <- system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", shQuote(src)),
                   stdout = TRUE, stderr = TRUE)
    so <- sub("\\.c$", .Platform$dynlib.ext, src)
    if (!file.exists(so)) stop("could not build the compiled floor:\n", paste(out, collapse = "\n"))
    dll <- dyn.load(so)
    sym <- getNativeSymbolInfo("dw_bench_floor", dll)
    fun <<- function(k) .Call(sym, k)
    fun
  }
})

# Best seconds per call of each function of a named list: interleaved rounds, each timing enough
# calls of every function to fill `budget` seconds.
time_interleaved <- function(fs, rounds = 12L, budget = 0.05) {
  reps <- vapply(fs, function(f) {
    t0 <- proc.time()[["elapsed"]]
    f()
    el <- proc.time()[["elapsed"]] - t0
    max(1, ceiling(budget / max(el, 1e-4)))
  }, 1)
  best <- rep(Inf, length(fs))
  names(best) <- names(fs)
  for (r in seq_len(rounds)) {
    for (i in seq_along(fs)) {
      gc(FALSE)
      t0 <- proc.time()[["elapsed"]]
      for (k in seq_len(reps[i])) fs[[i]]()
      best[i] <- min(best[i], (proc.time()[["elapsed"]] - t0) / reps[i])
    }
  }
  best
}

# Peak memory (MB) a simulate_oc() run of n trials adds to a fresh R process, from the peak
# resident size (VmHWM) of the process; NA where the system does not report it.
peak_memory <- function(design, n) {
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"),
                                  c(shQuote(bench_script), "--memory", shQuote(design),
                                    format(n, scientific = FALSE)), stdout = TRUE, stderr = FALSE))
  v <- suppressWarnings(as.numeric(utils::tail(out, 1)))
  if (length(v) != 1L) NA_real_ else v
}

vm_hwm_mb <- function() {
  f <- "/proc/self/status"
  if (!file.exists(f)) return(NA_real_)
  line <- grep("^VmHWM:", readLines(f), value = TRUE)
  if (!length(line)) return(NA_real_)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}

# The peak is reset to the current resident size first where Linux allows it (clear_refs).
run_memory <- function(design, n) {
  d <- bench_env$designs[[design]]
  if (is.null(d)) stop("no design ", design)
  d$oc(100)
  gc()
  try(cat("5", file = "/proc/self/clear_refs"), silent = TRUE)
  base <- vm_hwm_mb()
  oc <- d$oc(n)
  cat(sprintf("%.1f\n", vm_hwm_mb() - base))
}

run_bench <- function(quick = FALSE, memory = TRUE, only = NULL) {
  floor_c <- compiled_floor()
  designs <- bench_env$designs
  if (!is.null(only)) {
    designs <- designs[names(designs) %in% only]
    bench_env$grids <- list()
    bench_env$cases <- list()
  }
  rows <- lapply(designs, function(ds) {
    cnt <- count_r_uniforms(function() ds$native(10000L))
    k <- cnt$count + ds$extra_uniforms(cnt$result)
    t <- time_interleaved(list(native = function() ds$native(10000L),
                               oc = function() ds$oc(10000L),
                               runif = function() stats::runif(k),
                               compiled = function() floor_c(k)),
                          rounds = if (quick) 3L else 12L)
    # A million trials of the slowest designs would take the better part of an hour: their peak
    # is measured on the largest run that fits in two minutes (summaries do not grow with it).
    n_big <- min(1e6, max(1e4, 10^floor(log10(120 / max(t[["oc"]], 1e-9) * 1e4))))
    mem <- if (memory) c(peak_memory(ds$name, 1e4), peak_memory(ds$name, n_big)) else c(NA, NA)
    data.frame(design = ds$name, uniforms = k, native_ms = 1000 * t[["native"]],
               oc_ms = 1000 * t[["oc"]], native_runif = t[["native"]] / t[["runif"]],
               native_compiled = t[["native"]] / t[["compiled"]],
               oc_runif = t[["oc"]] / t[["runif"]], oc_native = t[["oc"]] / t[["native"]],
               mem_1e4 = mem[1], mem_1e6 = mem[2], n_big = n_big)
  })
  out <- do.call(rbind, rows)
  cat("Designs, 10,000 trials. Ratios: native / runif() floor, native / compiled unif_rand()",
      "floor, simulate_oc / runif() floor, simulate_oc / native. Peak memory of simulate_oc in",
      "MB for 10,000 trials and for 1,000,000 (fewer where marked *, on designs that take over two",
      "minutes for a million).\n")
  w <- max(nchar(out$design), 6L)
  cat(sprintf("%-*s %9s %9s %9s %7s %7s %7s %7s %9s %9s\n", w, "design", "uniforms", "native ms",
              "oc ms", "n/runif", "n/comp", "oc/runf", "oc/nat", "MB 1e4", "MB 1e6"))
  for (i in seq_len(nrow(out))) {
    r <- out[i, ]
    cat(sprintf("%-*s %9.0f %9.2f %9.2f %7.2f %7.2f %7.2f %7.2f %9.1f %9.1f%s\n", w, r$design,
                r$uniforms, r$native_ms, r$oc_ms, r$native_runif, r$native_compiled, r$oc_runif,
                r$oc_native, r$mem_1e4, r$mem_1e6,
                if (r$n_big < 1e6) sprintf(" *%s", format(r$n_big, big.mark = ",")) else ""))
  }

  if (length(bench_env$grids)) {
    cat("\nGrid designs, one run each (seconds; the final-grid fit is the native one)\n")
    for (g in bench_env$grids) {
      tn <- system.time(g$native(g$n))[["elapsed"]]
      to <- system.time(g$oc(g$n))[["elapsed"]]
      cat(sprintf("%-52s %6.0f trials: native %7.2f  simulate_oc %8.2f\n", g$name, g$n, tn,
                  to))
    }
  }

  if (length(bench_env$cases)) {
    cat("\nFurther cases (ratio to the runif() floor of the same number of uniforms)\n")
    w <- max(nchar(vapply(bench_env$cases, `[[`, "", "name")))
    for (cs in bench_env$cases) {
      k <- count_r_uniforms(cs$run)$count + cs$extra_uniforms
      t <- time_interleaved(list(run = cs$run, runif = function() stats::runif(k)),
                            rounds = if (quick) 3L else 8L)
      cat(sprintf("%-*s %10.0f %9.2f ms %6.2f\n", w, cs$name, k, 1000 * t[["run"]],
                  t[["run"]] / t[["runif"]]))
    }
  }
  invisible(out)
}

args <- commandArgs(trailingOnly = TRUE)
bench_script <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(trailingOnly = FALSE), value = TRUE))
  if (length(f)) normalizePath(f) else "bench/bench.R"
})
for (f in sort(list.files(dirname(bench_script), pattern = "^bench-.*\\.R$", full.names = TRUE))) {
  source(f)
}
if (length(args) >= 3L && args[1] == "--memory") {
  run_memory(args[2], as.numeric(args[3]))
} else {
  at <- match("--only", args)
  only <- if (!is.na(at) && at < length(args)) strsplit(args[at + 1L], ",", fixed = TRUE)[[1]]
  run_bench(quick = "--quick" %in% args, memory = !("--no-memory" %in% args), only = only)
}
