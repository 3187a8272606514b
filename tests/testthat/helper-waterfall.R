# Reference model of the waterfall design, written from the design's rules in plain R. Paths are
# lists of combinations c(a, b) (1-based); the grid is an A x B matrix.

ref_wf_entry <- function(tab, n) tab[max(1, min(n, length(tab)))]

# Weighted non-decreasing fit by merging the first decreasing pair's blocks, scan restarted.
ref_wf_pava <- function(est, w) {
  m <- length(est)
  if (m <= 1) return(est)
  lab <- seq_len(m)
  repeat {
    j <- which(diff(est) < 0)
    if (!length(j)) return(est)
    j <- j[1] + 1
    members <- lab == lab[j - 1] | lab == lab[j]
    est[members] <- sum(w[members] * est[members]) / sum(w[members])
    lab[members] <- lab[j - 1]
  }
}

# Candidate position (1-based) of a subtrial, or NA; with the escalation flag.
ref_wf_candidate <- function(n, y, cfg) {
  m <- length(n)
  post <- function(i) 1 - pbeta(cfg$target, y[i] + 1, n[i] - y[i] + 1)
  none <- list(pos = NA_integer_, esc = FALSE)
  if (m == 0) return(none)
  e <- m + 1
  for (i in seq_len(m)) if (n[i] >= 3 && post(i) > cfg$cutoff_eli) {
    e <- i
    break
  }
  if (e == 1) return(none)
  if (cfg$extrasafe && n[1] >= 3 && post(1) > cfg$cutoff_eli - cfg$offset) return(none)
  tried <- which(seq_len(m) < e & n >= 1)
  if (!length(tried)) return(none)
  nn <- n[tried]
  yy <- y[tried]
  est <- (yy + 0.05) / (nn + 0.1)
  v <- (yy + 0.05) * (nn - yy + 0.05) / ((nn + 0.1) * (nn + 0.1) * (nn + 1.1))
  est <- ref_wf_pava(est, 1 / v) + seq_along(est) * 1e-10
  if (cfg$bound_mtd) {
    keep <- cumsum(!(est < cfg$est_upper)) == 0
    est <- est[keep]
    if (!length(est)) return(none)
  }
  best <- which.min(abs(est - cfg$target))
  p <- tried[best]
  list(pos = p, esc = y[p] <= ref_wf_entry(cfg$b_e, n[p]))
}

ref_wf_subtrial <- function(prob, cohorts, start, titrate, cfg) {
  m <- length(prob)
  s <- cfg$cohort_size
  n <- y <- integer(m)
  elim <- logical(m)
  a <- start
  if (titrate) {
    # All m uniforms are drawn first; the package's titration rule (R/rules-waterfall.R) walks
    # the path and sets the size of the first cohort, as next_dose() does.
    u <- vapply(seq_len(m), function(j) runif(1), 0)
    j <- 1L
    repeat {
      n[j] <- 1L
      y[j] <- as.integer(u[j] < prob[j])
      st <- Dosewright:::waterfall_titration_step(j, y[j] == 1L, m, s)
      if (!st$titrating) break
      j <- st$position
    }
    a <- st$position
  }
  used <- sum(n)
  pending <- titrate
  out <- function(pos, esc) list(pos = pos, esc = esc, n = n, y = y, elim = elim, enrolled = sum(n))
  for (i in seq_len(max(cohorts, 0))) {
    k <- s
    if (pending) {
      k <- st$size
      pending <- FALSE
    }
    for (p in seq_len(k)) {
      u <- runif(1)
      n[a] <- n[a] + 1L
      y[a] <- y[a] + (u < prob[a])
    }
    used <- used + k
    # The decision after the cohort is the package's own rule (R/rules-waterfall.R), so that
    # this comparison with the engine also proves next_dose(); draws and counts stay this model's.
    r <- Dosewright:::waterfall_decide(a, n, y, elim, cfg)
    elim <- r$eliminated
    if (is.na(r$position)) return(out(NA_integer_, FALSE))
    a <- r$position
    if (n[a] >= cfg$n_earlystop || used >= cohorts * s || i == cohorts) break
  }
  cand <- ref_wf_candidate(n, y, cfg)
  out(cand$pos, cand$esc)
}

ref_wf_trial <- function(p, cfg) {
  A <- nrow(p)
  B <- ncol(p)
  n <- y <- matrix(0L, A, B)
  elim <- matrix(FALSE, A, B)
  res <- list(n_subtrials = 0L, n_enrolled = 0L, stop_code = 3L)
  finish <- function() c(list(n = n, y = y, elim = elim), res)
  K <- length(cfg$subtrial_cohorts)
  if (cfg$cohort_size * sum(cfg$subtrial_cohorts) <= 0) return(finish())
  path <- rbind(cbind(seq_len(A - 1), rep(1, A - 1)), cbind(rep(A, B), seq_len(B)))
  start <- 1
  k <- 1
  write <- function(path, st, all) {
    n[path] <<- st$n
    y[path] <<- st$y
    elim[path] <<- elim[path] | st$elim | all
  }
  while (k <= K) {
    st <- ref_wf_subtrial(p[path], cfg$subtrial_cohorts[k], start, k == 1 && cfg$titration, cfg)
    res$n_subtrials <- res$n_subtrials + 1L
    res$n_enrolled <- res$n_enrolled + st$enrolled
    if (is.na(st$pos)) {
      if (!cfg$keep_failed_open) write(path, st, TRUE)
      res$stop_code <- if (k == 1) 1L else 2L
      return(finish())
    }
    write(path, st, FALSE)
    row <- path[st$pos, 1]
    col <- path[st$pos, 2]
    if (k == 1 && col == 1 && row < A) {
      elim[(row + 1):A, ] <- TRUE
      if (K > 1 && st$esc) {
        side <- cbind(row, 2:B)
        ss <- ref_wf_subtrial(p[side], cfg$subtrial_cohorts[2], 1, FALSE, cfg)
        res$n_subtrials <- res$n_subtrials + 1L
        res$n_enrolled <- res$n_enrolled + ss$enrolled
        write(side, ss, is.na(ss$pos) && !cfg$keep_failed_open)
        col <- if (is.na(ss$pos)) 1 else side[ss$pos, 2]
        k <- 2
      }
    }
    total <- sum(n)
    if (row == 1) {
      res$stop_code <- 0L
      return(finish())
    }
    k <- k + 1
    if (col < B) elim[row, (col + 1):B] <- TRUE
    path <- cbind(row - 1, 2:B)
    start <- if (col == B) B - 1 else col
    if (total >= cfg$cohort_size * sum(cfg$subtrial_cohorts)) return(finish())
  }
  finish()
}

ref_wf_simulate <- function(n_sims, p, cfg) {
  A <- nrow(p)
  B <- ncol(p)
  out <- list(n_pts = array(0L, c(n_sims, A, B)), n_tox = array(0L, c(n_sims, A, B)),
              eliminated = array(FALSE, c(n_sims, A, B)), n_subtrials = integer(n_sims),
              n_enrolled = integer(n_sims), stop_code = integer(n_sims))
  for (t in seq_len(n_sims)) {
    r <- ref_wf_trial(p, cfg)
    out$n_pts[t, , ] <- r$n
    out$n_tox[t, , ] <- r$y
    out$eliminated[t, , ] <- r$elim
    out$n_subtrials[t] <- r$n_subtrials
    out$n_enrolled[t] <- as.integer(r$n_enrolled)
    out$stop_code[t] <- r$stop_code
  }
  out
}

# Contour choice of one trial: selected drug-B level per drug-A level, NA for none.
ref_wf_choose <- function(est, n, elim, target) {
  A <- nrow(est)
  B <- ncol(est)
  if (anyNA(est)) return(rep(NA_integer_, A))
  res <- integer(A)
  for (j in A:1) {
    if (!elim[j, 1]) {
      ok <- which(n[j, ] != 0 & !elim[j, ])
      if (length(ok)) {
        d <- abs(est[j, ok] + (j + ok) * 0.00001 - target)
        res[j] <- ok[which.min(d)]
      }
    }
    if (j < A && res[j] != 0 && res[j + 1] != 0 && res[j + 1] >= res[j]) res[j] <- res[j + 1]
  }
  res[res == 0] <- NA_integer_
  res
}
