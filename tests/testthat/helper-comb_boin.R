# Reference models of combination BOIN, written from the design's rules in plain R. Grids are
# A x B matrices (rows drug A, columns drug B); levels are 1-based here.

ref_cb_entry <- function(tab, n) tab[max(1, min(n, length(tab)))]

ref_cb_score <- function(n, y, le, ld) {
  stats::pbeta(ld, y + 0.5, n - y + 0.5) - stats::pbeta(le, y + 0.5, n - y + 0.5) + 0.0005 * n
}

# Interval decision at (a, b) with the scores of the drug-A and drug-B neighbours.
ref_cb_decide <- function(n, y, elim, a, b, n_earlystop, le, ld, b_e, b_d) {
  A <- nrow(n)
  B <- ncol(n)
  nc <- n[a, b]
  yc <- y[a, b]
  early <- nc >= n_earlystop
  s <- c(0, 0)
  if (yc <= ref_cb_entry(b_e, nc)) {
    if (a < A && !elim[a + 1, b]) s[1] <- ref_cb_score(n[a + 1, b], y[a + 1, b], le, ld)
    if (b < B && !elim[a, b + 1]) s[2] <- ref_cb_score(n[a, b + 1], y[a, b + 1], le, ld)
    code <- if (early && all(s == 0)) 3L else 1L
  } else if (yc < ref_cb_entry(b_d, nc)) {
    code <- if (early) 3L else 0L
  } else {
    if (a > 1) s[1] <- ref_cb_score(n[a - 1, b], y[a - 1, b], le, ld)
    if (b > 1) s[2] <- ref_cb_score(n[a, b - 1], y[a, b - 1], le, ld)
    code <- if (early && a == 1 && b == 1) 3L else 2L
  }
  list(code = code, score = s)
}

# One simulated trial.
ref_cb_trial <- function(p, cohorts, start, n_earlystop, titration, extrasafe, target,
                         cutoff_eli, offset, le, ld, b_e, b_d, b_elim) {
  A <- nrow(p)
  B <- ncol(p)
  n <- y <- matrix(0L, A, B)
  elim <- matrix(FALSE, A, B)
  a <- start[1]
  b <- start[2]
  treat <- function(m) {
    for (k in seq_len(m)) {
      u <- runif(1)
      n[a, b] <<- n[a, b] + 1L
      y[a, b] <<- y[a, b] + (u < p[a, b])
    }
  }
  if (titration) {
    treat(1)
    while (y[a, b] == 0 && !(a == A && b == B)) {
      if (a == A) {
        b <- b + 1
      } else if (b == B) {
        a <- a + 1
      } else if (runif(1) < 0.5) {
        a <- a + 1
      } else {
        b <- b + 1
      }
      treat(1)
    }
  }
  pending <- titration
  stop_code <- 3L
  used <- 0L
  for (i in seq_along(cohorts)) {
    used <- i
    s <- cohorts[i]
    if (pending && s > n[a, b] && s > 1) {
      treat(s - 1)
      pending <- FALSE
    } else {
      treat(s)
    }
    e <- ref_cb_entry(b_elim, n[a, b])
    if (!is.na(e) && e > 0 && y[a, b] >= e) {
      elim[a:A, b:B] <- TRUE
      if (a == 1 && b == 1) {
        stop_code <- 0L
        break
      }
    } else if (!is.na(e) && e > 0 && extrasafe && a == 1 && b == 1 && n[1, 1] > 2 &&
               1 - stats::pbeta(target, y[1, 1] + 1, n[1, 1] - y[1, 1] + 1) > cutoff_eli - offset) {
      stop_code <- 1L
      break
    }
    dec <- ref_cb_decide(n, y, elim, a, b, n_earlystop, le, ld, b_e, b_d)
    if (dec$code == 3L) {
      stop_code <- 2L
      break
    }
    if (dec$code == 0L) next
    s1 <- dec$score[1]
    s2 <- dec$score[2]
    if (s2 > s1) {
      cand <- "B"
    } else if (s1 == 0) {
      next
    } else if (s1 == s2) {
      cand <- c("A", "B")
    } else {
      cand <- "A"
    }
    u <- runif(1)
    k <- length(cand)
    chosen <- cand[min(floor(k * u + 1), k)]
    step <- if (dec$code == 1L) 1 else -1
    if (chosen == "A") a <- a + step else b <- b + step
  }
  list(n = n, y = y, elim = elim, cohorts_used = used, stop_code = stop_code)
}

# Many trials in a row on one stream, stacked like the native arrays.
ref_cb_simulate <- function(n_sims, p, ...) {
  A <- nrow(p)
  B <- ncol(p)
  out <- list(n_pts = array(0L, c(n_sims, A, B)), n_tox = array(0L, c(n_sims, A, B)),
              eliminated = array(FALSE, c(n_sims, A, B)), cohorts_used = integer(n_sims),
              stop_code = integer(n_sims))
  for (t in seq_len(n_sims)) {
    r <- ref_cb_trial(p, ...)
    out$n_pts[t, , ] <- r$n
    out$n_tox[t, , ] <- r$y
    out$eliminated[t, , ] <- r$elim
    out$cohorts_used[t] <- r$cohorts_used
    out$stop_code[t] <- r$stop_code
  }
  out
}

# The decision of a running trial.
ref_cb_next <- function(n, y, cur, n_earlystop, extrasafe, target, cutoff_eli, offset, le, ld,
                        b_e, b_d, b_elim) {
  A <- nrow(n)
  B <- ncol(n)
  elim <- matrix(FALSE, A, B)
  for (a in seq_len(A)) for (b in seq_len(B)) {
    if (n[a, b] >= 1) {
      e <- ref_cb_entry(b_elim, n[a, b])
      if (!is.na(e) && e >= 1 && y[a, b] >= e) elim[a:A, b:B] <- TRUE
    }
  }
  res <- list(stop_code = -1L, action = 0L, score = c(0, 0), eliminated = elim)
  e1 <- ref_cb_entry(b_elim, n[1, 1])
  if (elim[1, 1]) {
    res$stop_code <- 0L
  } else if (all(cur == 1) && !is.na(e1) && e1 >= 1 && extrasafe && n[1, 1] > 2 &&
             1 - stats::pbeta(target, y[1, 1] + 1, n[1, 1] - y[1, 1] + 1) > cutoff_eli - offset) {
    res$stop_code <- 1L
  } else {
    d <- ref_cb_decide(n, y, elim, cur[1], cur[2], n_earlystop, le, ld, b_e, b_d)
    res$action <- d$code
    res$score <- d$score
    res$stop_code <- if (d$code == 3L) 2L else -1L
  }
  res
}

# Elimination by the posterior rule on final data, one trial.
ref_cb_eliminate <- function(n, y, target, cutoff_eli, extrasafe, offset) {
  A <- nrow(n)
  B <- ncol(n)
  post <- function(a, b) 1 - stats::pbeta(target, y[a, b] + 1, n[a, b] - y[a, b] + 1)
  elim <- matrix(FALSE, A, B)
  if (extrasafe && n[1, 1] >= 3 && post(1, 1) > cutoff_eli - offset) elim[] <- TRUE
  for (a in seq_len(A)) {
    for (b in seq_len(B)) {
      if (n[a, b] >= 3 && post(a, b) > cutoff_eli) {
        elim[a:A, b] <- TRUE
        elim[a, b:B] <- TRUE
        break
      }
    }
  }
  elim
}

# MTD choice, one trial: list(a, b, reason) with NA levels when none.
ref_cb_choose <- function(est, n, elim, target, bound_mtd, est_upper) {
  none <- function(r) list(a = NA_integer_, b = NA_integer_, reason = r)
  if (elim[1, 1]) return(none(1L))
  v <- ifelse(elim, 1.1, est)
  v[n == 0] <- 0 * v[n == 0]
  v <- v + (row(v) + col(v)) * 0.00001
  if (bound_mtd) {
    if (!any(n != 0 & v < est_upper)) return(none(2L))
    v[v >= est_upper] <- 10
  }
  v[n == 0] <- 10
  d <- abs(v - target)
  # Only tried, open combinations can be the MTD (any combination when nothing was tried).
  if (any(n != 0)) d[n == 0 | elim] <- Inf
  if (all(is.infinite(d))) return(none(3L))
  k <- which(d == min(d))[1]
  list(a = as.integer(row(v)[k]), b = as.integer(col(v)[k]), reason = 0L)
}

# ---- Exact bivariate isotonic fit -------------------------------------------------------------

# An independent check of the package's isotonic fit of combination grids (comb_tox_fit(), native
# alternating projections): the exact fit by minimum lower sets, in plain R.

# Weighted least-squares fit of every row of Z (trials x m), non-decreasing along the row, by the
# max-min formula fit_i = max_{s <= i} min_{t >= i} mean_W(Z[s..t]); vectorised over trials.
comb_iso_rows <- function(Z, W) {
  m <- ncol(Z)
  if (m <= 1L) return(Z)
  N <- nrow(Z)
  cw <- cwz <- matrix(0, N, m + 1L)
  for (j in seq_len(m)) {
    cw[, j + 1L] <- cw[, j] + W[, j]
    cwz[, j + 1L] <- cwz[, j] + W[, j] * Z[, j]
  }
  fit <- matrix(-Inf, N, m)
  for (s in seq_len(m)) {
    run_min <- rep(Inf, N)
    for (t in m:s) {
      run_min <- pmin(run_min, (cwz[, t + 1L] - cwz[, s]) / (cw[, t + 1L] - cw[, s]))
      # run_min is the smallest block mean (s, t') over t' >= t: the inner minimum of fit_t.
      fit[, t] <- pmax(fit[, t], run_min)
    }
  }
  fit
}

# For every trial, the weighted least-squares fit of the shrunken rates (y + 0.05) / (n + 0.1)
# with weights n + 0.1, non-decreasing when either drug's level rises. The fit is computed exactly
# by the minimum lower sets algorithm: the lowest fitted value is the smallest weighted mean over
# the lower sets of the grid (sets closed under lowering either drug), taken by the largest lower
# set attaining it; that set is removed and the rule is applied again to the lower sets that
# contain it, until the grid is used up. A lower set of an A x B grid is a staircase of column
# heights, so there are choose(A + B, A) of them and every trial's means are one matrix product.
# Cells of one level share one value, bit for bit. Grids with more than `max_sets` lower sets use
# Dykstra's alternating projections in R instead, to a change below `tol`. n_arr, y_arr: integer
# arrays (trials, A, B) of patients and DLTs; the result has the same shape.
comb_biviso <- function(n_arr, y_arr, max_sets = 2000) {
  d <- dim(n_arr)
  N <- d[1]
  A <- d[2]
  B <- d[3]
  n <- matrix(as.double(n_arr), N, A * B)
  X <- (matrix(as.double(y_arr), N, A * B) + 0.05) / (n + 0.1)
  W <- n + 0.1
  if (N == 0L || A * B == 1L) return(array(X, d))
  if (choose(A + B, A) > max_sets) return(array(comb_biviso_dykstra(X, W, A, B), d))
  sets <- comb_lower_sets(A, B)
  chunk <- max(1L, floor(2e6 / nrow(sets$cells)))
  out <- matrix(0, N, A * B)
  for (first in seq(1L, N, by = chunk)) {
    rows <- first:min(N, first + chunk - 1L)
    out[rows, ] <- comb_min_lower_sets(X[rows, , drop = FALSE], W[rows, , drop = FALSE], sets)
  }
  array(out, d)
}

# Lower sets of an A x B grid as staircases of column heights h_1 >= ... >= h_B (cells (a, b) with
# a <= h_b): `cells` is a 0/1 matrix (sets x cells), `heights` the staircases, `size` the number
# of cells; the first set is empty and the last is the whole grid.
comb_lower_sets <- function(A, B) {
  h <- matrix(0L, 1L, 0L)
  for (b in seq_len(B)) {
    h <- do.call(rbind, lapply(seq_len(nrow(h)), function(i) {
      top <- if (b == 1L) A else h[i, b - 1L]
      cbind(h[rep(i, top + 1L), , drop = FALSE], 0:top)
    }))
  }
  h <- h[order(rowSums(h)), , drop = FALSE]
  cells <- t(apply(h, 1L, function(hh) as.numeric(rep(seq_len(A), B) <= rep(hh, each = A))))
  if (A * B == 1L) cells <- t(cells)
  list(heights = h, cells = cells, size = rowSums(cells))
}

comb_min_lower_sets <- function(X, W, sets) {
  N <- nrow(X)
  S <- nrow(sets$cells)
  h <- sets$heights
  # contains[s, l]: set l strictly contains set s.
  contains <- matrix(FALSE, S, S)
  for (s in seq_len(S)) {
    contains[s, ] <- apply(t(h) >= h[s, ], 2L, all)
    contains[s, s] <- FALSE
  }
  SX <- (W * X) %*% t(sets$cells)
  SW <- W %*% t(sets$cells)
  out <- matrix(0, N, ncol(X))
  cur <- rep(1L, N)
  active <- seq_len(N)
  while (length(active)) {
    k <- length(active)
    idx <- cbind(seq_len(k), cur[active])
    sx <- SX[active, , drop = FALSE]
    sw <- SW[active, , drop = FALSE]
    avg <- (sx - sx[idx]) / (sw - sw[idx])
    avg[!contains[cur[active], , drop = FALSE]] <- Inf
    low <- avg[cbind(seq_len(k), max.col(-avg, ties.method = "first"))]
    # Among the sets attaining the minimum, the largest (the union of all minimisers, so unique):
    # the sets are ordered by size, so it is the last one.
    pick <- max.col(avg <= low + 1e-12, ties.method = "last")
    value <- avg[cbind(seq_len(k), pick)]
    new_cells <- sets$cells[pick, , drop = FALSE] > sets$cells[cur[active], , drop = FALSE]
    sub <- out[active, , drop = FALSE]
    sub[new_cells] <- matrix(value, k, ncol(X))[new_cells]
    out[active, ] <- sub
    cur[active] <- pick
    active <- active[pick != S]
  }
  out
}

# Dykstra's alternating projections for large grids (trials x cells matrices X, W).
comb_biviso_dykstra <- function(X, W, A, B, tol = 1e-12, max_iter = 100000L) {
  N <- nrow(X)
  rows_idx <- lapply(seq_len(A), function(a) a + A * (seq_len(B) - 1L))
  cols_idx <- lapply(seq_len(B), function(b) A * (b - 1L) + seq_len(A))
  active <- seq_len(N)
  P <- Q <- matrix(0, N, A * B)
  for (iter in seq_len(max_iter)) {
    Xa <- X[active, , drop = FALSE]
    Wa <- W[active, , drop = FALSE]
    Z <- Xa + P[active, , drop = FALSE]
    R1 <- Z
    for (idx in rows_idx) {
      R1[, idx] <- comb_iso_rows(Z[, idx, drop = FALSE], Wa[, idx, drop = FALSE])
    }
    P[active, ] <- Z - R1
    Z <- R1 + Q[active, , drop = FALSE]
    R2 <- Z
    for (idx in cols_idx) {
      R2[, idx] <- comb_iso_rows(Z[, idx, drop = FALSE], Wa[, idx, drop = FALSE])
    }
    Q[active, ] <- Z - R2
    delta <- apply(abs(R2 - Xa), 1L, max)
    X[active, ] <- R2
    active <- active[!(delta < tol)]
    if (!length(active)) break
  }
  X
}
