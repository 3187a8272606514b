# gBOIN's decision after a cohort, written once: next_dose() applies it to a running trial and the
# tests' reference model of the simulation calls it, so the comparison of that model with the
# trial engine also proves the rule users call.

# The decision at dose d after a cohort, from the patients n and summed score S of every dose and
# the doses eliminated so far (`elim`). `s` holds the design's settings: n_earlystop,
# earlystop_regardless, extrasafe, target, lambda_e, lambda_d, cutoff_eli, offset, by_table and
# b_elim (entry min(n, L) is read, as in the trial engine). Returns the action ("eliminate-stop",
# "eliminate", "extra-safety", "early-stop", "escalate", "stay", "de-escalate"), the next dose
# (NA when the trial stops), the stop code of the trial engine (NA when it goes on), the updated
# elimination flags and the zone of the interval rule.
gboin_decide <- function(d, n, S, elim, s) {
  J <- length(n)
  nd <- n[d]
  Sd <- S[d]
  if (s$by_table) {
    e <- s$b_elim[min(nd, length(s$b_elim))]
    possible <- e > 0
    holds <- possible && Sd >= e
  } else {
    possible <- nd >= 3 && 1 - s$target^(nd + 1) > s$cutoff_eli
    holds <- possible && 1 - stats::pbeta(s$target, Sd + 1, nd - Sd + 1) > s$cutoff_eli
  }
  out <- function(action, nxt, code = NA_integer_, zone = NA_character_) {
    list(action = action, next_dose = as.integer(nxt), stop_code = as.integer(code),
         eliminated = elim, zone = zone, elimination_possible = possible)
  }
  if (holds) {
    elim[d:J] <- TRUE
    if (d == 1L) return(out("eliminate-stop", NA, 0L))
    if (nd >= s$n_earlystop && s$earlystop_regardless) return(out("early-stop", NA, 2L))
    return(out("eliminate", d - 1L))
  }
  zone <- if (Sd <= nd * s$lambda_e) "escalate" else if (Sd >= nd * s$lambda_d) "de-escalate" else
    "stay"
  if (possible && d == 1L && s$extrasafe && n[1] >= 3 &&
      1 - stats::pbeta(s$target, Sd + 1, n[1] - Sd + 1) > s$cutoff_eli - s$offset) {
    return(out("extra-safety", NA, 1L, zone))
  }
  up_ok <- d < J && !elim[d + 1L]
  if (nd >= s$n_earlystop &&
      (s$earlystop_regardless || zone == "stay" || (zone == "de-escalate" && d == 1L) ||
       (zone == "escalate" && !up_ok))) {
    return(out("early-stop", NA, 2L, zone))
  }
  if (zone == "escalate") return(out(if (up_ok) "escalate" else "stay", d + up_ok, zone = zone))
  if (zone == "de-escalate") {
    return(out(if (d > 1L) "de-escalate" else "stay", d - (d > 1L), zone = zone))
  }
  out("stay", d, zone = zone)
}

# The settings of gboin_decide() from a design, with an elimination table long enough for n_max
# patients at a dose (the table's formula holds for every n).
gboin_rule_settings <- function(design, n_max = 0L) {
  b_elim <- design$tables$b_elim
  if (n_max > length(b_elim)) {
    b_elim <- boin_elimination_counts(design$target, design$cutoff_eli, seq_len(n_max))
  }
  list(n_earlystop = design$n_earlystop, earlystop_regardless = design$earlystop_regardless,
       extrasafe = design$extrasafe, target = design$target, lambda_e = design$lambda_e,
       lambda_d = design$lambda_d, cutoff_eli = design$cutoff_eli, offset = design$offset,
       by_table = design$elimination == "table", b_elim = b_elim)
}

#' Next dose of a running gBOIN trial
#'
#' Applies the design's rules (see [gboin_design()]) to the toxicity grades
#' observed so far, in the order of the trial: elimination of the current dose
#' (and those above it) when its summed score meets the elimination rule,
#' the extra safety rule at the lowest dose, early stopping once
#' `n_earlystop` patients have been treated at the current dose, then the
#' interval rule on the summed score \eqn{S} of the \eqn{n} patients at the
#' current dose: escalate if \eqn{S \le n\lambda_e}, de-escalate if
#' \eqn{S \ge n\lambda_d}, otherwise stay. A dose is never escalated into an
#' eliminated dose. Doses whose own counts meet the elimination rule are
#' eliminated with every dose above them; when the lowest dose is eliminated
#' (or meets the extra safety rule) the trial stops, and a current dose
#' eliminated by a lower one is left downwards. Once the design's sample size
#' (`n_cohorts * cohort_size`, or `max_n`) has been treated the trial stops
#' whatever the rule says; the rule's answer is kept in `rule`.
#'
#' @param design A `gboin_design`.
#' @param current The dose level the last cohort received.
#' @param n_grade Patients treated at each dose by worst toxicity grade: a
#'   matrix with one row per dose (lowest first) and one column per grade
#'   (grade 0 first, as in `grade_weights`).
#' @param ... Must be empty: an unknown or misspelt argument is an error.
#' @return An object of class `dw_next_dose`: `decision` ("escalate", "stay",
#'   "de-escalate" or "stop"), `next_dose` (`NA` when the trial stops),
#'   `reason`, the boundaries used and `estimates`, a per-dose table of
#'   patients, summed scores, score rates, the posterior probability that the
#'   score rate exceeds the target and elimination.
#' @inherit gboin_design references
#' @examples
#' d <- gboin_design(target = 0.2, grade_weights = c(0, 0.5, 1, 1.5), n_cohorts = 10)
#' counts <- rbind(c(3, 0, 0, 0), c(2, 1, 0, 0), c(0, 0, 0, 0), c(0, 0, 0, 0))
#' next_dose(d, current = 2, n_grade = counts)
#' @export
next_dose.gboin_design <- function(design, current, n_grade, ...) {
  check_dots(...)
  w <- unname(design$grade_weights)
  cnt <- gboin_check_n_grade(n_grade, length(w))
  J <- nrow(cnt)
  current <- check_dose(current, "current", J)
  n <- as.integer(rowSums(cnt))
  S <- as.vector(cnt %*% w) / max(w)
  if (n[current] < 1) {
    dw_abort(sprintf("`n_grade` must count at least one patient at the current dose %d, not 0.",
                     current))
  }
  s <- gboin_rule_settings(design, max(n))
  plain <- design
  plain$extrasafe <- FALSE
  if (s$by_table) plain$tables$b_elim <- s$b_elim
  elim <- gboin_final_eliminated(plain, matrix(n, 1L), matrix(S, 1L))[1, ]
  post <- 1 - stats::pbeta(design$target, S + 1, pmax(n - S, 0) + 1)
  extra <- design$extrasafe && n[1] >= 3 && post[1] > design$cutoff_eli - design$offset &&
    (!s$by_table || s$b_elim[min(n[1], length(s$b_elim))] > 0) &&
    (s$by_table || 1 - design$target^(n[1] + 1) > design$cutoff_eli)
  nd <- n[current]
  Sd <- S[current]
  est <- data.frame(dose = seq_len(J), n_pts = n, score_sum = S,
                    score_rate = ifelse(n > 0, S / pmax(n, 1), NA_real_),
                    p_above_target = ifelse(n > 0, post, NA_real_), eliminated = elim)
  done <- function(decision, nxt, reason) {
    out <- new_dw_next_dose("gBOIN", current, decision, as.integer(nxt), reason, est,
                            boundaries = c(escalate_max = nd * s$lambda_e,
                                           deescalate_min = nd * s$lambda_d))
    dw_stop_at_sample_size(out, sum(n), dw_sample_size(design))
  }
  at <- sprintf("summed score %s in %d patients", format(signif(Sd, 4)), nd)
  if (current > 1L && (elim[1] || extra)) {
    return(done("stop", NA, if (elim[1]) "the lowest dose is eliminated as too toxic" else
      "the extra safety rule: the lowest dose is too toxic"))
  }
  lowest <- which(elim)[1]
  if (!is.na(lowest) && lowest < current) {
    return(done("de-escalate", lowest - 1L,
                sprintf("dose %d and the doses above it are eliminated as too toxic", lowest)))
  }
  r <- gboin_decide(current, n, S, elim, s)
  switch(r$action,
    "eliminate-stop" = done("stop", NA, sprintf(
      "the lowest dose is eliminated as too toxic (%s)", at)),
    "eliminate" = done("de-escalate", r$next_dose, sprintf(
      "dose %d and the doses above it are eliminated as too toxic (%s)", current, at)),
    "extra-safety" = done("stop", NA, sprintf(
      "the extra safety rule: the lowest dose is too toxic (%s)", at)),
    "early-stop" = done("stop", NA, sprintf(
      "%d patients were treated at dose %d%s", nd, current,
      if (design$earlystop_regardless) "" else " and the rule would not move")),
    "escalate" = done("escalate", r$next_dose, sprintf("%s <= %s", at,
                                                        format(signif(nd * s$lambda_e, 4)))),
    "de-escalate" = done("de-escalate", r$next_dose, sprintf(
      "%s >= %s", at, format(signif(nd * s$lambda_d, 4)))),
    done("stay", current, if (r$zone == "escalate") {
      sprintf("%s allows escalation, but %s", at, if (current == J)
        "this is the highest dose" else sprintf("dose %d is eliminated", current + 1L))
    } else if (r$zone == "de-escalate") {
      sprintf("%s calls for de-escalation, but this is the lowest dose", at)
    } else {
      sprintf("%s is inside the interval (%s, %s)", at, format(signif(nd * s$lambda_e, 4)),
              format(signif(nd * s$lambda_d, 4)))
    }))
}
