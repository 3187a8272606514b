# Reference model of iBOIN: one BOIN trial in plain R with dose-specific escalation and
# de-escalation boundaries, written from the rules of the design, drawing one runif(1) per patient
# in enrolment order. Compared with the native simulation under the same seed.

ref_iboin_trial <- function(p, cohorts, start, n_earlystop, regardless, extrasafe, target,
                            cutoff, offset, b_e, b_d, b_elim, max_n) {
  J <- length(p)
  L <- length(b_elim)
  n <- integer(J)
  y <- integer(J)
  elim <- logical(J)
  d <- start
  enrolled <- 0L
  used <- 0L
  code <- 4L
  finish <- function() list(n = n, y = y, elim = elim, used = used, code = code)
  for (c in seq_along(cohorts)) {
    m <- cohorts[c]
    used <- c
    dlt <- vapply(seq_len(m), function(i) runif(1) < p[d], TRUE)
    if (enrolled + m >= max_n) {
      keep <- min(max(max_n - enrolled, 0L), m)
      n[d] <- n[d] + keep
      y[d] <- y[d] + sum(dlt[seq_len(keep)])
      code <- 3L
      return(finish())
    }
    n[d] <- n[d] + m
    y[d] <- y[d] + sum(dlt)
    enrolled <- enrolled + m
    k <- min(n[d], L)
    e <- b_elim[k]
    l_e <- b_e[d, k]
    l_d <- b_d[d, k]
    if (e > 0) {
      if (y[d] >= e) {
        elim[d:J] <- TRUE
        if (d == 1) {
          code <- 0L
          return(finish())
        }
      } else if (d == 1 && extrasafe && n[1] >= 3 &&
                 1 - pbeta(target, y[1] + 1, n[1] - y[1] + 1) > cutoff - offset) {
        code <- 1L
        return(finish())
      }
    }
    if (n[d] >= n_earlystop) {
      if (regardless) {
        code <- 2L
        return(finish())
      }
      if (y[d] <= l_e) {
        up <- d < J && !elim[d + 1]
        if (d == 1) up <- up && J > 1 && y[d] < l_d
        if (!up) {
          code <- 2L
          return(finish())
        }
        d <- d + 1L
      } else {
        if (y[d] < l_d || d == 1) {
          code <- 2L
          return(finish())
        }
        d <- d - 1L
      }
      next
    }
    if (y[d] > l_e) {
      if (y[d] >= l_d && d > 1) d <- d - 1L
    } else if (d == J) {
      if (y[d] >= l_d && d > 1) d <- d - 1L
    } else if (!elim[d + 1]) {
      d <- d + 1L
    }
  }
  finish()
}

ref_iboin_simulate <- function(n_sims, p, cohorts, start, n_earlystop, regardless, extrasafe,
                               target, cutoff, offset, b_e, b_d, b_elim, max_n) {
  J <- length(p)
  out <- list(n_pts = matrix(0L, n_sims, J), n_tox = matrix(0L, n_sims, J),
              eliminated = matrix(FALSE, n_sims, J), cohorts_used = integer(n_sims),
              stop_code = integer(n_sims))
  for (i in seq_len(n_sims)) {
    r <- ref_iboin_trial(p, cohorts, start, n_earlystop, regardless, extrasafe, target, cutoff,
                         offset, b_e, b_d, b_elim, max_n)
    out$n_pts[i, ] <- r$n
    out$n_tox[i, ] <- r$y
    out$eliminated[i, ] <- r$elim
    out$cohorts_used[i] <- r$used
    out$stop_code[i] <- r$code
  }
  out
}
