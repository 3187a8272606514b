# Combination BOIN12 rules for one trial, written once in R: the admissible combinations, the
# desirability of a combination, the choice among candidate combinations, the next combination
# and the selection of the optimal biological dose combination (OBDC) from given estimates.
# next_dose() and select_obd() answer with them, and the tests' reference model of a simulated
# trial decides with them, so the check of the native engine against that model is also a check
# of what users call.
#
# Combinations are numbered as in the flattened grid, drug A fastest: (a, b) is a + A * (b - 1).

# Quasi-event count of a combination: the sum of its patients' utility scores (100 for a
# response without DLT, 0 for a DLT without response, u00 for neither, u11 for both) over 100.
cb12_quasi_events <- function(n, x_t, x_e, x_te, u00, u11) {
  cc <- u00 + u11 - 100
  if (abs(cc) < 1e-9) cc <- 0
  (x_te * cc + ((n - x_t - x_e) * u00 + 100 * x_e)) / 100
}

# Desirability: P(U > bench) for the standardized utility U ~ Beta(prior_a + x, prior_b + n - x).
cb12_desirability <- function(n, x, prior_a, prior_b, bench) {
  stats::pbeta(bench, prior_a + x, (n + prior_b) - x, lower.tail = FALSE)
}

# Admissible combinations from the acceptability tables (list with n_max, tox_ok, lowest_tox_ok
# and eff_ok, each stored at n * (n_max + 1) + x). Columns (drug B) are visited from the lowest,
# rows (drug A) within each: a combination whose DLT count is not acceptable, or that lies directly
# above an eliminated one in either drug, is eliminated; a combination not eliminated is admissible
# unless its response count is futile. Combination (1, 1) is judged by the lowest_tox_ok table.
cb12_admissible <- function(n, x_t, x_e, tables) {
  A <- nrow(n)
  B <- ncol(n)
  t <- tables$n_max + 1
  ok <- function(tab, nn, x) isTRUE(tab[nn * t + x + 1] == 1L)
  tox_ok <- eff_ok <- elim <- adm <- matrix(FALSE, A, B)
  for (b in seq_len(B)) {
    for (a in seq_len(A)) {
      tox_ok[a, b] <- ok(if (a == 1L && b == 1L) tables$lowest_tox_ok else tables$tox_ok,
                         n[a, b], x_t[a, b])
      eff_ok[a, b] <- ok(tables$eff_ok, n[a, b], x_e[a, b])
      elim[a, b] <- !tox_ok[a, b] || (a > 1L && elim[a - 1L, b]) || (b > 1L && elim[a, b - 1L])
      adm[a, b] <- !elim[a, b] && eff_ok[a, b]
    }
  }
  list(admissible = adm, eliminated = elim, tox_ok = tox_ok, eff_ok = eff_ok)
}

# Choice among candidate combinations (flat indices, in the order the rule lists them) by their
# desirability `desir` (one per combination). The highest value wins and exactly equal values tie;
# without a random tie-break only the ties with the largest level sum stay, and a single one is
# returned without drawing. Two or more remaining ties are ordered by level sum, then drug A level,
# and one uniform from `draw()` picks one. Returns list(choice, ties, drawn); choice is NA when no
# desirability is a number.
cb12_rank_candidates <- function(cand, desir, A, random_tiebreak,
                                 draw = function() stats::runif(1)) {
  best <- -1
  ties <- integer(0)
  for (i in cand) {
    v <- desir[i]
    if (is.na(v)) next
    if (v > best) {
      best <- v
      ties <- i
    } else if (v == best) {
      ties <- c(ties, i)
    }
  }
  if (length(ties) <= 1L) {
    return(list(choice = if (length(ties)) ties else NA_integer_, ties = ties, drawn = FALSE))
  }
  lev_a <- (ties - 1L) %% A
  lev_sum <- lev_a + (ties - 1L) %/% A
  if (!isTRUE(random_tiebreak == 1)) {
    keep <- lev_sum == max(lev_sum)
    ties <- ties[keep]
    lev_a <- lev_a[keep]
    lev_sum <- lev_sum[keep]
    if (length(ties) == 1L) return(list(choice = ties, ties = ties, drawn = FALSE))
  }
  ties <- ties[order(lev_sum, lev_a)]
  m <- length(ties)
  k <- min(floor(m * draw()), m - 1)
  list(choice = ties[k + 1], ties = ties, drawn = TRUE)
}

# The combination for the next cohort after a cohort at combination e (flat index), with p the DLT
# rate estimate at e, n the patients per combination, adm the admissible combinations and desir
# the desirabilities (all flat, drug A fastest). `rules` holds A (levels of drug A), B, lambda_e,
# lambda_d, n_hold, n_earlystop, earlystop_regardless, random_tiebreak and strict_stop.
# Returns list(next_combo = flat index or NA, stop_code = NA or the trial's stop code (0 none
# admissible, 1 early stop, 3 strict stop), branch, candidates, ties, drawn).
cb12_next_combination <- function(rules, e, n, p, adm, desir,
                                  draw = function() stats::runif(1)) {
  A <- rules$A
  B <- rules$B
  r0 <- (e - 1L) %% A
  c0 <- (e - 1L) %/% A
  strict <- isTRUE(rules$strict_stop == 1)
  out <- function(next_combo = NA_integer_, stop_code = NA_integer_, branch, cand = integer(0),
                  rank = NULL) {
    list(next_combo = next_combo, stop_code = stop_code, branch = branch, candidates = cand,
         ties = if (is.null(rank)) integer(0) else rank$ties,
         drawn = !is.null(rank) && rank$drawn)
  }
  rank <- NULL
  cand <- integer(0)
  fallback <- FALSE
  nxt <- NA_integer_
  if (p >= rules$lambda_d) {
    # De-escalation: admissible combinations at or below e in both drugs (e excluded) with the
    # largest level sum.
    top <- -1L
    for (cc in 0:c0) {
      for (rr in 0:r0) {
        i <- rr + A * cc + 1L
        if (i == e || !adm[i]) next
        if (rr + cc > top) {
          top <- rr + cc
          cand <- integer(0)
        }
        if (rr + cc == top) cand <- c(cand, i)
      }
    }
    if (length(cand)) {
      branch <- "de-escalate"
      rank <- cb12_rank_candidates(cand, desir, A, rules$random_tiebreak, draw)
      nxt <- rank$choice
      if (is.na(nxt)) return(out(stop_code = 0L, branch = "no usable desirability", cand = cand))
    } else if (strict && e != 1L) {
      return(out(stop_code = 3L, branch = "de-escalate: strict stop"))
    } else if (adm[e]) {
      branch <- "de-escalate: stay"
      nxt <- e
    } else if (strict) {
      return(out(stop_code = 3L, branch = "de-escalate: strict stop"))
    } else {
      fallback <- TRUE
    }
  } else {
    # Stay or move one level in one drug: e, lower A, lower B, higher A, higher B; no escalation
    # while the DLT rate is above lambda_e with n_hold patients at e.
    hold <- p > rules$lambda_e && n[e] >= rules$n_hold
    dr <- c(0L, -1L, 0L, 1L, 0L)
    dc <- c(0L, 0L, -1L, 0L, 1L)
    for (k in seq_len(if (hold) 3L else 5L)) {
      rr <- r0 + dr[k]
      cc <- c0 + dc[k]
      if (rr < 0L || rr >= A || cc < 0L || cc >= B) next
      i <- rr + A * cc + 1L
      if (adm[i]) cand <- c(cand, i)
    }
    if (length(cand)) {
      branch <- if (hold) "rank: hold" else "rank"
      rank <- cb12_rank_candidates(cand, desir, A, rules$random_tiebreak, draw)
      nxt <- rank$choice
      if (is.na(nxt)) return(out(stop_code = 0L, branch = "no usable desirability", cand = cand))
    } else if (strict) {
      return(out(stop_code = 3L, branch = "neighbours: strict stop"))
    } else {
      fallback <- TRUE
    }
  }
  if (fallback) {
    # The nearest admissible combinations by grid distance, the lowest level sum among them.
    branch <- "fallback"
    best_dist <- best_sum <- A + B
    cand <- integer(0)
    for (cc in seq_len(B) - 1L) {
      for (rr in seq_len(A) - 1L) {
        i <- rr + A * cc + 1L
        if (!adm[i]) next
        dist <- abs(rr - r0) + abs(cc - c0)
        if (dist < best_dist || (dist == best_dist && rr + cc < best_sum)) {
          best_dist <- dist
          best_sum <- rr + cc
          cand <- integer(0)
        }
        if (dist == best_dist && rr + cc == best_sum) cand <- c(cand, i)
      }
    }
    if (!length(cand)) return(out(stop_code = 0L, branch = "fallback: none admissible"))
    rank <- cb12_rank_candidates(cand, desir, A, rules$random_tiebreak, draw)
    nxt <- rank$choice
    if (is.na(nxt)) return(out(stop_code = 0L, branch = "no usable desirability", cand = cand))
  }
  if (rules$n_earlystop > 0 && n[e] >= rules$n_earlystop &&
      (isTRUE(rules$earlystop_regardless) || nxt == e)) {
    return(out(stop_code = 1L, branch = paste0(branch, ", then early stop"), cand = cand,
               rank = rank))
  }
  out(next_combo = as.integer(nxt), branch = branch, cand = cand, rank = rank)
}

# MTD combination among the treated combinations of `cells`: the estimate nudged up by 1e-5 per
# level (ties broken by level), closest to the target, the first in index order within 1e-8.
cb12_closest <- function(cells, n, tox_est, A, target) {
  cells <- cells[n[cells] != 0]
  if (!length(cells)) return(NA_integer_)
  lev <- (cells - 1L) %% A + (cells - 1L) %/% A
  d <- abs(tox_est[cells] + 1e-5 * (lev + 2) - target)
  as.integer(cells[which(d <= min(d) + 1e-8)[1]])
}

# OBDC of one finished trial from its counts and the estimated DLT (tox_est) and response
# (resp_est) probabilities of its combinations (A x B matrices): admissibility by the tables, the
# overall MTD combination, how far up drug A each level of drug B may go (mtd_method 1: each drug B
# level's own MTD; otherwise the rows up to the overall MTD's, in the levels of drug B up to its
# own), the utility of each treated combination and the eligible combination of highest utility
# (within 1e-6, the lowest level sum, then the lowest index). Returns list(obdc, mtd, reason,
# utility, admissible, eligible, limit); reason 0 selected, 1 stopped early, 2 none.
cb12_select_one <- function(n, x_t, x_e, tox_est, resp_est, stopped, tables, u00, u11, target,
                            mtd_method) {
  A <- nrow(n)
  B <- ncol(n)
  none <- function(reason, adm = matrix(FALSE, A, B), mtd = NA_integer_) {
    list(obdc = NA_integer_, mtd = mtd, reason = reason, utility = matrix(NA_real_, A, B),
         admissible = adm, eligible = matrix(FALSE, A, B), limit = rep(NA_integer_, B))
  }
  if (stopped) return(none(1L))
  adm <- cb12_admissible(n, x_t, x_e, tables)$admissible
  if (!any(adm)) return(none(2L, adm))
  mtd <- cb12_closest(seq_len(A * B), n, tox_est, A, target)
  limit <- rep(0L, B)
  if (isTRUE(mtd_method == 1)) {
    for (b in seq_len(B)) {
      i <- cb12_closest(A * (b - 1L) + seq_len(A), n, tox_est, A, target)
      if (!is.na(i)) limit[b] <- (i - 1L) %% A + 1L
    }
  } else if (!is.na(mtd)) {
    limit[seq_len((mtd - 1L) %/% A + 1L)] <- (mtd - 1L) %% A + 1L
  }
  treated <- n != 0
  pt <- tox_est
  pe <- resp_est
  utility <- matrix(NA_real_, A, B)
  u <- (u00 * (1 - pt)) * (1 - pe) + (pe * 100) * (1 - pt) + (pt * u11) * pe
  utility[treated] <- u[treated]
  eligible <- treated & adm & row(n) <= matrix(limit, A, B, byrow = TRUE)
  u_ok <- eligible & !is.na(utility)
  if (!any(u_ok)) {
    out <- none(2L, adm, mtd)
    out$utility <- utility
    out$eligible <- eligible
    out$limit <- ifelse(limit > 0L, limit, NA_integer_)
    return(out)
  }
  u_max <- max(utility[u_ok])
  choice <- NA_integer_
  lev <- row(n) + col(n)
  for (i in which(u_ok)) {
    if (utility[i] >= u_max - 1e-6 && (is.na(choice) || lev[i] < lev[choice])) choice <- i
  }
  list(obdc = as.integer(choice), mtd = mtd, reason = 0L, utility = utility, admissible = adm,
       eligible = eligible, limit = ifelse(limit > 0L, limit, NA_integer_))
}
