# Reference model of gBOIN: one trial in plain R, written from the rules of the design, drawing
# one runif(1) per patient in enrolment order. Compared with the native simulation under the same
# seed.

# Graded draw: the largest grade k (K - 1 down to 1) whose exceedance probability P(grade >= k)
# exceeds the uniform; grade 0 if none does. `exceed` holds the K exceedance values of one dose
# (entry 1 is grade 0, unused).
ref_gboin_grade <- function(u, exceed) {
  K <- length(exceed)
  for (k in (K - 1):1) if (exceed[k + 1] > u) return(k)
  0L
}

ref_gboin_score <- function(count, w) {
  s <- 0
  for (g in seq_along(w)) s <- s + count[g] * w[g]
  s / max(w)
}

ref_gboin_trial <- function(exceed, w, cohorts, start, n_earlystop, regardless, extrasafe,
                            target, lambda_e, lambda_d, cutoff, offset, by_table, b_elim,
                            max_n) {
  J <- ncol(exceed)
  K <- length(w)
  L <- length(b_elim)
  n <- integer(J)
  count <- matrix(0L, J, K)
  elim <- logical(J)
  d <- start
  enrolled <- 0L
  used <- 0L
  code <- 4L
  finish <- function() {
    list(n = n, score = vapply(seq_len(J), function(j) ref_gboin_score(count[j, ], w), 0),
         count = count, elim = elim, used = used, code = code)
  }
  for (c in seq_along(cohorts)) {
    m <- cohorts[c]
    used <- c
    grades <- vapply(seq_len(m), function(i) ref_gboin_grade(runif(1), exceed[, d]), 0L)
    if (enrolled + m >= max_n) {
      keep <- min(max(max_n - enrolled, 0L), m)
      for (g in grades[seq_len(keep)]) count[d, g + 1] <- count[d, g + 1] + 1L
      n[d] <- n[d] + keep
      code <- 3L
      return(finish())
    }
    for (g in grades) count[d, g + 1] <- count[d, g + 1] + 1L
    n[d] <- n[d] + m
    enrolled <- enrolled + m
    # The dose decision is the package's own rule (R/rules-gboin.R), so that this comparison
    # with the engine also proves next_dose().
    S <- vapply(seq_len(J), function(j) ref_gboin_score(count[j, ], w), 0)
    r <- Dosewright:::gboin_decide(d, n, S, elim, list(
      n_earlystop = n_earlystop, earlystop_regardless = regardless, extrasafe = extrasafe,
      target = target, lambda_e = lambda_e, lambda_d = lambda_d, cutoff_eli = cutoff,
      offset = offset, by_table = by_table, b_elim = b_elim))
    elim <- r$eliminated
    if (!is.na(r$stop_code)) {
      code <- r$stop_code
      return(finish())
    }
    d <- r$next_dose
  }
  finish()
}

# n_sims reference trials, shaped like the native result.
ref_gboin_simulate <- function(n_sims, exceed, w, cohorts, start, n_earlystop, regardless,
                               extrasafe, target, lambda_e, lambda_d, cutoff, offset, by_table,
                               b_elim, max_n) {
  J <- ncol(exceed)
  K <- length(w)
  out <- list(n_pts = matrix(0L, n_sims, J), score_sum = matrix(0, n_sims, J),
              n_grade = array(0L, c(n_sims, J, K)), eliminated = matrix(FALSE, n_sims, J),
              cohorts_used = integer(n_sims), stop_code = integer(n_sims))
  for (i in seq_len(n_sims)) {
    r <- ref_gboin_trial(exceed, w, cohorts, start, n_earlystop, regardless, extrasafe, target,
                         lambda_e, lambda_d, cutoff, offset, by_table, b_elim, max_n)
    out$n_pts[i, ] <- r$n
    out$score_sum[i, ] <- r$score
    out$n_grade[i, , ] <- r$count
    out$eliminated[i, ] <- r$elim
    out$cohorts_used[i] <- r$used
    out$stop_code[i] <- r$code
  }
  out
}
