# The waterfall design's decision after a cohort of a subtrial, written once: next_dose() applies
# it to a running trial and the tests' reference model of the simulation calls it, so the
# comparison of that model with the trial engine also proves the rule users call.

# Entry of a count table for n patients (the last entry beyond the table).
waterfall_entry <- function(tab, n) tab[max(1L, min(n, length(tab)))]

# After a cohort at path position a (1-based) of a subtrial with per-position patients n,
# DLTs y and elimination marks elim: elimination of the position and the rest of the path (all
# of it, ending the subtrial, at the first position), the extra safety rule at the first
# position, then BOIN's move along the path. `s` holds b_e, b_d, b_elim, extrasafe, target,
# cutoff_eli and offset. Returns the action ("eliminate-all", "extra-safety", "escalate",
# "stay", "de-escalate"), the new position (NA when the subtrial ends without a candidate), and
# the elimination marks.
waterfall_decide <- function(a, n, y, elim, s) {
  m <- length(n)
  res <- function(action, pos) list(action = action, position = as.integer(pos), eliminated = elim)
  e <- waterfall_entry(s$b_elim, n[a])
  if (e > 0 && y[a] >= e) {
    elim[a:m] <- TRUE
    if (a == 1L) {
      elim[] <- TRUE
      return(res("eliminate-all", NA))
    }
  } else if (e > 0 && s$extrasafe && a == 1L && n[1] > 2 &&
             1 - stats::pbeta(s$target, y[1] + 0.05, n[1] - y[1] + 0.1) >
               s$cutoff_eli - s$offset) {
    elim[] <- TRUE
    return(res("extra-safety", NA))
  }
  if (y[a] > waterfall_entry(s$b_e, n[a]) || a == m) {
    if (y[a] >= waterfall_entry(s$b_d, n[a]) && a > 1L) return(res("de-escalate", a - 1L))
    return(res("stay", a))
  }
  if (!elim[a + 1L]) return(res("escalate", a + 1L))
  res("stay", a)
}

# Titration of the first subtrial: one patient per position up the path until the first DLT.
# The titration position (1-based) when the counts of the path are those of titration under way
# (one patient at each position up to it, none beyond, no DLT below it), else NA.
waterfall_titration_at <- function(n, y) {
  a <- sum(n > 0)
  if (a < 1L || any(n[seq_len(a)] != 1) || any(n[-seq_len(a)] != 0) ||
      any(y[seq_len(a - 1L)] != 0)) {
    return(NA_integer_)
  }
  as.integer(a)
}

# The step after the titration patient at position a of a path of m positions (with or without
# a DLT) for cohorts of size s: without a DLT below the end of the path titration goes on with
# one patient at the next position; otherwise it ends and the first cohort treats position a with
# s - 1 patients, the titration patient being its first member (a cohort of one is treated in
# full).
waterfall_titration_step <- function(a, dlt, m, s) {
  if (!dlt && a < m) return(list(titrating = TRUE, position = a + 1L, size = 1L))
  list(titrating = FALSE, position = as.integer(a), size = as.integer(if (s > 1) s - 1 else s))
}

# The subtrial's candidate MTD position (1-based; NA for none) from its per-position counts,
# with whether that position's data allow escalation.
waterfall_candidate_r <- function(n, y, design) {
  m <- length(n)
  none <- list(position = NA_integer_, escalation_ok = FALSE)
  post <- 1 - stats::pbeta(design$target, y + 1, n - y + 1)
  bad <- which(n >= 3 & post > design$cutoff_eli)
  e <- if (length(bad)) bad[1] else m + 1L
  if (e == 1L || (design$extrasafe && n[1] >= 3 && post[1] > design$cutoff_eli - design$offset)) {
    return(none)
  }
  tried <- which(seq_len(m) < e & n >= 1)
  if (!length(tried)) return(none)
  nn <- n[tried]
  yy <- y[tried]
  est <- (yy + 0.05) / (nn + 0.1)
  v <- (yy + 0.05) * (nn - yy + 0.05) / ((nn + 0.1)^2 * (nn + 1.1))
  est <- dw_pava(est, 1 / v) + seq_along(est) * 1e-10
  if (design$bound_mtd) {
    keep <- cumsum(!(est < design$lambda_d)) == 0
    est <- est[keep]
    if (!length(est)) return(none)
  }
  p <- tried[which.min(abs(est - design$target))]
  list(position = p, escalation_ok = y[p] <= waterfall_entry(design$tables$b_e, n[p]))
}

#' Next step of a running waterfall trial
#'
#' Applies the rules of the current subtrial (see [waterfall_design()]) to its
#' data after a cohort: elimination of the current position and the rest of
#' the subtrial's path (of all of it, ending the subtrial, at its first
#' position), the extra safety rule at the first position, then BOIN's move
#' along the path. The subtrial ends when the position chosen for the next
#' cohort already holds `n_earlystop` patients or its patients
#' (`n_cohorts[subtrial] * cohort_size`) are used; its candidate MTD is then
#' given with what the waterfall does next: the side subtrial along drug B
#' after a first candidate on drug A alone that allows escalation, the next
#' subtrial one level of drug A lower, or the end of the trial. Once the
#' design's total sample size has been treated the trial ends.
#'
#' With `titration`, the first subtrial starts by treating one patient per
#' position up its path until the first DLT (or the end of the path): while
#' the counts are those of titration under way (one patient at each position
#' up to the current one, no DLT below it), the next patient goes one
#' position up; after the titration patient with a DLT (or at the end of the
#' path) the next cohort, of `cohort_size - 1` patients (the titration patient
#' is its first member), is treated at the same position, and the rules above
#' apply from then on.
#'
#' The path of the first subtrial climbs drug A at the lowest level of drug B
#' and then drug B at the highest level of drug A; every later subtrial runs
#' along drug B, from its second level, at the drug-A level of `current`.
#' Positions of the path whose own DLT counts reach the elimination boundary
#' are eliminated with the rest of the path.
#'
#' @param design A `waterfall_design`.
#' @param current The combination `c(a, b)` the last cohort received.
#' @param n_pts,n_tox Matrices of patients and DLTs per combination so far
#'   (rows drug A, columns drug B).
#' @param subtrial Which subtrial is running, in the order the subtrials run
#'   (1 for the first; a side subtrial counts as the second).
#' @param ... Must be empty: an unknown or misspelt argument is an error.
#' @return An object of class `dw_next_dose`: `decision` ("escalate", "stay",
#'   "de-escalate", "end subtrial" or "stop"), `next_dose` (the combination
#'   `c(a, b)` of the next cohort, `NA` when the subtrial or trial ends),
#'   `next_cohort_size` (patients of the next cohort: one during titration),
#'   `titration` (whether the answer is a titration step), `reason`, the
#'   subtrial's `candidate` when it ends, `sample_size_reached`, and
#'   `estimates`, a per-position table of the subtrial's path.
#' @inherit waterfall_design references
#' @examples
#' d <- waterfall_design(target = 0.3, n_dose_a = 2, n_dose_b = 3, n_cohorts = c(5, 4))
#' n <- rbind(c(3, 0, 0), c(0, 0, 0))
#' y <- rbind(c(0, 0, 0), c(0, 0, 0))
#' next_dose(d, current = c(1, 1), n_pts = n, n_tox = y, subtrial = 1)
#' @export
next_dose.waterfall_design <- function(design, current, n_pts, n_tox, subtrial = 1, ...) {
  check_dots(...)
  A <- design$n_dose_a
  B <- design$n_dose_b
  cnt <- comb_check_trial_counts(n_pts, n_tox, A, B)
  current <- comb_check_combo(current, "current", A, B)
  K <- length(design$n_cohorts)
  subtrial <- check_count(subtrial, "subtrial", 1, K)
  path <- if (subtrial == 1L) {
    rbind(cbind(seq_len(A - 1L), rep(1L, A - 1L)), cbind(rep(A, B), seq_len(B)))
  } else {
    cbind(current[1], 2:B)
  }
  a <- which(path[, 1] == current[1] & path[, 2] == current[2])
  if (!length(a)) {
    dw_abort(sprintf(paste0("`current` (%d, %d) must lie on the path of subtrial %d, which runs ",
                            "along %s."), current[1], current[2], subtrial,
                     if (subtrial == 1L) "drug A at drug-B level 1, then drug B at the top level of drug A" else
                       sprintf("drug B from level 2 at drug-A level %d", current[1])))
  }
  n <- cnt$n[path]
  y <- cnt$y[path]
  if (n[a] < 1) {
    dw_abort(sprintf(paste0("`n_pts` must count at least one patient at the current ",
                            "combination (%d, %d), not 0."), current[1], current[2]))
  }
  total <- sum(cnt$n)
  planned <- design$cohort_size * sum(design$n_cohorts)
  est0 <- data.frame(position = seq_along(n), drug_a = path[, 1], drug_b = path[, 2],
                     n_pts = n, n_tox = y, dlt_rate = ifelse(n > 0, y / pmax(n, 1), NA_real_))
  lab0 <- function(p) sprintf("(%d, %d)", path[p, 1], path[p, 2])
  # Titration under way in the first subtrial: the rule of titration, not BOIN's.
  if (design$titration && subtrial == 1L && identical(waterfall_titration_at(n, y), a)) {
    st <- waterfall_titration_step(a, y[a] == 1, length(n), design$cohort_size)
    est0$eliminated <- FALSE
    reason <- if (st$titrating) {
      sprintf("titration: no DLT in the patient at %s, so the next patient goes up the path to %s",
              lab0(a), lab0(st$position))
    } else {
      sprintf(paste0("titration %s %s: the next cohort, of %d patient(s) (the titration ",
                     "patient is its first member), is treated there"),
              if (y[a] == 1) "ends with a DLT at" else
                "reaches the end of the path without a DLT at", lab0(a), st$size)
    }
    out <- new_dw_next_dose("Waterfall", current, if (st$titrating) "escalate" else "stay",
                            as.integer(path[st$position, ]), reason, est0, at = "combination",
                            subtrial = subtrial, next_cohort_size = st$size, titration = TRUE)
    return(dw_mark_sample_size(out, total, planned))
  }
  tab <- design$tables
  if (max(n) > length(tab$n)) {
    tab <- boin_count_tables(design$lambda_e, design$lambda_d, design$target, design$cutoff_eli,
                             max(n))
  }
  s <- list(b_e = tab$b_e, b_d = tab$b_d, b_elim = tab$b_elim, extrasafe = design$extrasafe,
            target = design$target, cutoff_eli = design$cutoff_eli, offset = design$offset)
  # Positions eliminated earlier in the subtrial: the first one below the current position whose
  # own counts reach the elimination boundary, with the rest of the path.
  elim <- logical(length(n))
  for (j in seq_len(a - 1L)) {
    e <- waterfall_entry(s$b_elim, n[j])
    if (n[j] > 0 && e > 0 && y[j] >= e) {
      elim[j:length(n)] <- TRUE
      break
    }
  }
  r <- waterfall_decide(a, n, y, elim, s)
  est <- est0
  est$eliminated <- r$eliminated
  lab <- lab0
  at <- sprintf("%d DLTs in %d patients at %s", y[a], n[a], lab(a))
  done <- function(decision, nxt, reason, ...) {
    dw_mark_sample_size(
      new_dw_next_dose("Waterfall", current, decision, nxt, reason, est, at = "combination",
                       subtrial = subtrial,
                       next_cohort_size = if (anyNA(nxt)) NA_integer_ else design$cohort_size,
                       titration = FALSE, ...),
      total, planned)
  }
  if (r$action %in% c("eliminate-all", "extra-safety")) {
    return(done("stop", NA_integer_, sprintf(paste0(
      "%s: the first combination of subtrial %d is too toxic (%s); the subtrial finds no ",
      "candidate and the trial ends"), at, subtrial,
      if (r$action == "extra-safety") "extra safety rule" else "eliminated")))
  }
  move <- switch(r$action,
    escalate = sprintf("%s <= %d: move up the path to %s", at,
                       waterfall_entry(s$b_e, n[a]), lab(r$position)),
    "de-escalate" = sprintf("%s >= %d: move down the path to %s", at,
                            waterfall_entry(s$b_d, n[a]), lab(r$position)),
    sprintf("%s: stay", at))
  budget <- design$n_cohorts[subtrial] * design$cohort_size
  ends <- n[r$position] >= design$n_earlystop || sum(n) >= budget
  if (!ends) {
    return(done(r$action, as.integer(path[r$position, ]), move))
  }
  why <- if (n[r$position] >= design$n_earlystop) {
    sprintf("%s already holds %d patients (n_earlystop)", lab(r$position), n[r$position])
  } else {
    sprintf("the subtrial's %d patients are used", budget)
  }
  cand <- waterfall_candidate_r(n, y, design)
  if (is.na(cand$position)) {
    return(done("stop", NA_integer_, sprintf("%s; %s and subtrial %d has no candidate MTD: the trial ends",
                                             move, why, subtrial)))
  }
  row <- path[cand$position, 1]
  col <- path[cand$position, 2]
  nxt <- if (subtrial == 1L && col == 1L && row < A && K > 1L && cand$escalation_ok) {
    sprintf("the side subtrial along drug B at drug-A level %d starts at (%d, 2)", row, row)
  } else if (row == 1L) {
    "the candidate is at the lowest level of drug A: the trial ends"
  } else if (total >= planned || subtrial >= K) {
    "the trial's subtrials or sample size are used up: the trial ends"
  } else {
    sprintf("the next subtrial runs along drug B at drug-A level %d from (%d, %d)", row - 1L,
            row - 1L, if (col == B) B else col + 1L)
  }
  done("end subtrial", NA_integer_,
       sprintf("%s; %s, so subtrial %d ends with candidate MTD %s; %s", move, why, subtrial,
               lab(cand$position), nxt),
       candidate = as.integer(path[cand$position, ]))
}
