# Speed figures: each case times a standard run (10,000 trials) and divides by the time R takes to
# draw the same number of uniforms with runif() in this process, the floor no implementation of
# the rules can beat. Run with `make bench`; never run by the tests.
suppressPackageStartupMessages(library(Dosewright))

bench_env <- new.env()
bench_env$cases <- list()

# Register a case: `run()` does the work once; `extra_uniforms` counts uniforms drawn from
# generators other than R's (per-call xoshiro streams), which the floor also has to draw.
bench_case <- function(name, run, extra_uniforms = 0) {
  bench_env$cases[[length(bench_env$cases) + 1L]] <-
    list(name = name, run = run, extra_uniforms = extra_uniforms)
}

# Number of uniforms a call takes from R's Mersenne-Twister stream: replay the stream in blocks of
# 624 draws (one refill of the generator's state) until the state words match, then add the
# difference of the position counters.
count_r_uniforms <- function(run, seed = 1L) {
  set.seed(seed, kind = "Mersenne-Twister")
  start <- .Random.seed
  run()
  end <- .Random.seed
  set.seed(seed, kind = "Mersenne-Twister")
  pos0 <- start[2]
  pos1 <- end[2]
  blocks <- 0
  while (!identical(.Random.seed[3:626], end[3:626])) {
    stats::runif(624)
    blocks <- blocks + 1
    if (blocks > 1e6) stop("could not match the generator state")
  }
  624 * blocks + (pos1 - pos0)
}

# Seconds per call: the mean over repeated calls filling `budget` seconds, and the best of
# `rounds` such means, so that a busy moment of the machine does not set the figure.
time_per_call <- function(f, budget = 0.2, rounds = 5L) {
  f()
  best <- Inf
  for (r in seq_len(rounds)) {
    gc(FALSE)
    calls <- 0L
    start <- proc.time()[["elapsed"]]
    repeat {
      f()
      calls <- calls + 1L
      el <- proc.time()[["elapsed"]] - start
      if (el >= budget) break
    }
    best <- min(best, el / calls)
  }
  best
}

run_bench <- function() {
  rows <- lapply(bench_env$cases, function(cs) {
    k <- count_r_uniforms(cs$run) + cs$extra_uniforms
    t_run <- time_per_call(cs$run)
    t_floor <- if (k > 0) time_per_call(function() stats::runif(k)) else NA_real_
    data.frame(case = cs$name, uniforms = k, seconds = signif(t_run, 3),
               floor_seconds = signif(t_floor, 3),
               ratio = round(t_run / t_floor, 2))
  })
  out <- do.call(rbind, rows)
  w <- max(nchar(out$case))
  cat(sprintf("%-*s %10s %10s %10s %6s\n", w, "case", "uniforms", "seconds", "floor", "ratio"))
  for (i in seq_len(nrow(out))) {
    cat(sprintf("%-*s %10.0f %10.4f %10.4f %6.2f\n", w, out$case[i], out$uniforms[i],
                out$seconds[i], out$floor_seconds[i], out$ratio[i]))
  }
  invisible(out)
}

here <- local({
  args <- commandArgs(trailingOnly = FALSE)
  f <- sub("^--file=", "", args[grep("^--file=", args)])
  if (length(f)) dirname(normalizePath(f)) else "bench"
})
for (f in sort(list.files(here, pattern = "^bench-.*\\.R$", full.names = TRUE))) source(f)
run_bench()
