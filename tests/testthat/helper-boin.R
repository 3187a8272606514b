# Plain-R models of BOIN, written from the trial rules: one runif(1) per uniform the engine draws.

# Entry of a boundary table for n patients (the last entry beyond its length).
ref_entry <- function(tab, n) tab[min(n, length(tab))]

ref_post_above <- function(target, y, n) 1 - pbeta(target, y + 1, n - y + 1)

# One BOIN trial. `cfg` holds the native arguments by name (without n_sims).
ref_boin_trial <- function(cfg) {
  p <- cfg$true_tox
  J <- length(p)
  n <- integer(J)
  y <- integer(J)
  elim <- logical(J)
  enrolled <- 0L
  cohorts <- 0L
  stop_code <- 4L
  d <- cfg$start_dose
  complete <- TRUE
  finish <- function() list(n = n, y = y, elim = elim, cohorts = cohorts, stop = stop_code)
  if (cfg$titration) {
    T <- if (cfg$titration_max_dose >= 1 && cfg$titration_max_dose <= J) cfg$titration_max_dose else J
    u <- vapply(seq_len(J), function(k) runif(1), 0)
    hit <- which(u[seq_len(T)] < p[seq_len(T)])
    if (length(hit)) {
      k <- hit[1]
      n[1:k] <- 1L
      y[k] <- 1L
      enrolled <- k
      d <- k
      complete <- TRUE
    } else if (T == J) {
      n[] <- 1L
      enrolled <- J
      d <- J
      complete <- TRUE
    } else {
      n[1:T] <- 1L
      enrolled <- T
      d <- T + 1L
      complete <- FALSE
    }
  }
  for (c in seq_along(cfg$cohort_sizes)) {
    m <- cfg$cohort_sizes[c]
    cohorts <- c
    if (cfg$titration && complete && n[d] < m && m > 1) {
      dlt <- vapply(seq_len(m - 1), function(i) runif(1) < p[d], TRUE)
      y[d] <- y[d] + sum(dlt)
      n[d] <- n[d] + m - 1L
      enrolled <- enrolled + m - 1L
      complete <- FALSE
    } else {
      dlt <- vapply(seq_len(m), function(i) runif(1) < p[d], TRUE)
      if (enrolled + m >= cfg$max_n) {
        keep <- as.integer(min(max(cfg$max_n - enrolled, 0), m))
        n[d] <- n[d] + keep
        y[d] <- y[d] + sum(dlt[seq_len(keep)])
        stop_code <- 3L
        return(finish())
      }
      n[d] <- n[d] + m
      y[d] <- y[d] + sum(dlt)
      enrolled <- enrolled + m
    }
    nd <- n[d]
    yd <- y[d]
    e <- ref_entry(cfg$b_elim, nd)
    le <- ref_entry(cfg$b_e, nd)
    ld <- ref_entry(cfg$b_d, nd)
    if (e > 0) {
      if (yd >= e) {
        elim[d:J] <- TRUE
        if (d == 1) {
          stop_code <- 0L
          return(finish())
        }
      } else if (d == 1 && cfg$extrasafe && n[1] >= 3 &&
                 ref_post_above(cfg$target, y[1], n[1]) > cfg$cutoff_eli - cfg$offset) {
        stop_code <- 1L
        return(finish())
      }
    }
    if (nd >= cfg$n_earlystop) {
      if (cfg$earlystop_regardless) {
        stop_code <- 2L
        return(finish())
      }
      if (yd <= le) {
        up <- d < J && !elim[d + 1]
        if (d == 1) up <- up && J > 1 && yd < ld
        if (!up) {
          stop_code <- 2L
          return(finish())
        }
        d <- d + 1L
      } else {
        if (yd < ld || d == 1) {
          stop_code <- 2L
          return(finish())
        }
        d <- d - 1L
      }
      next
    }
    if (yd > le) {
      if (yd >= ld && d > 1) d <- d - 1L
    } else if (d == J) {
      if (yd >= ld && d > 1) d <- d - 1L
    } else if (!elim[d + 1]) {
      d <- d + 1L
    }
  }
  finish()
}

# n_sims trials of the model, shaped like the native result.
ref_boin_simulate <- function(n_sims, cfg) {
  J <- length(cfg$true_tox)
  out <- list(n_pts = matrix(0L, n_sims, J), n_tox = matrix(0L, n_sims, J),
              eliminated = matrix(FALSE, n_sims, J), cohorts_used = integer(n_sims),
              stop_code = integer(n_sims))
  for (i in seq_len(n_sims)) {
    r <- ref_boin_trial(cfg)
    out$n_pts[i, ] <- r$n
    out$n_tox[i, ] <- r$y
    out$eliminated[i, ] <- r$elim
    out$cohorts_used[i] <- r$cohorts
    out$stop_code[i] <- r$stop
  }
  out
}

# Weighted pool-adjacent-violators by repeated leftmost merge.
ref_pava <- function(v, w) {
  if (length(v) <= 1) return(v)
  lab <- seq_along(v)
  repeat {
    i <- which(diff(v) < 0)
    if (!length(i)) return(v)
    i <- i[1]
    blk <- which(lab %in% c(lab[i], lab[i + 1]))
    s <- 0
    ws <- 0
    for (j in blk) {
      s <- s + v[j] * w[j]
      ws <- ws + w[j]
    }
    v[blk] <- s / ws
    lab[blk] <- lab[i]
  }
}

# MTD of one trial by the BOIN selection rule.
ref_select_mtd <- function(n, y, target, cutoff_eli, extrasafe, offset, bound_mtd, lambda_d,
                           min_n) {
  J <- length(n)
  elim <- logical(J)
  for (j in seq_len(J)) {
    if (n[j] >= 3 && ref_post_above(target, y[j], n[j]) > cutoff_eli) {
      elim[j:J] <- TRUE
      break
    }
  }
  if (extrasafe && n[1] >= 3 && ref_post_above(target, y[1], n[1]) > cutoff_eli - offset) {
    elim[] <- TRUE
  }
  if (elim[1]) return(list(mtd = NA_integer_, reason = 1L))
  q <- which(!elim & n > 0 & n >= min_n)
  if (!length(q)) return(list(mtd = NA_integer_, reason = 2L))
  rate <- (y[q] + 0.05) / (n[q] + 0.1)
  w <- 1 / (((y[q] + 0.05) * (n[q] - y[q] + 0.05)) / ((n[q] + 0.1)^2 * (n[q] + 0.1 + 1)))
  est <- ref_pava(rate, w) + seq_along(q) * 1e-10
  keep <- length(q)
  if (bound_mtd) {
    over <- which(est > lambda_d)
    if (length(over)) {
      if (over[1] == 1) return(list(mtd = NA_integer_, reason = 3L))
      keep <- over[1] - 1
    }
  }
  diffs <- abs(est[seq_len(keep)] - target)
  list(mtd = as.integer(q[which.min(diffs)]), reason = 0L)
}
