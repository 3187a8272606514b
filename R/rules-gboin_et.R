# gBOIN-ET's single-trial rules, written once: the step after a cohort that next_dose() gives a
# running trial, and that the tests' reference model of the simulation calls after every
# simulated cohort. `rules` is a list named as the trial engine's arguments (tox_scores,
# eff_scores, lambda_e, lambda_d, eta_e, tox_elim_rate, eff_lower_limit, cutoff_eli,
# cutoff_futility, relaxed_elimination, n_stop); gboin_et_rules() builds it from a design.

gboin_et_rules <- function(design) {
  list(tox_scores = unname(design$tox_scores), eff_scores = unname(design$eff_scores),
       lambda_e = design$lambda_1, lambda_d = design$lambda_2, eta_e = design$eta_1,
       tox_elim_rate = design$target_tox, eff_lower_limit = design$eff_lower,
       cutoff_eli = design$cutoff_tox, cutoff_futility = design$cutoff_eff,
       relaxed_elimination = as.integer(design$relaxed_elimination), n_stop = design$n_stop)
}

# Summed scores of each dose from its category counts (doses in rows, categories in columns):
# count times score, added category by category from category 0 (the engine's order, so that the
# sums agree to the last bit).
gboin_et_score_sums <- function(counts, scores) {
  s <- numeric(nrow(counts))
  for (k in seq_along(scores)) s <- s + counts[, k] * scores[k]
  s
}

# Elimination tests after x quasi-events among n patients (vectorised), with the
# Beta(1 + x, 1 + n - x) posterior of the normalized score rate: toxicity is acceptable unless
# P(rate > tox_elim_rate) > cutoff_eli, efficacy unless P(rate <= eff_lower_limit) >
# cutoff_futility.
gboin_et_tox_ok <- function(rules, n, x) {
  stats::pbeta(rules$tox_elim_rate, 1 + x, 1 + n - x) >= 1 - rules$cutoff_eli
}
gboin_et_eff_ok <- function(rules, n, x) {
  1 - stats::pbeta(rules$eff_lower_limit, 1 + x, 1 + n - x) >= 1 - rules$cutoff_futility
}

# The step after a cohort at dose `current`, from the patients of every dose by category
# (tox_cat: doses x toxicity categories, eff_cat: doses x efficacy categories): the decision code
# at the current dose, the proposal (the neighbour rule may draw one uniform), the elimination
# tests and admissible set of every dose, and the move (BOIN-ET's neighbour rule and move, of
# R/rules-boin_et.R). `branches` names the branches of the neighbour rule and the move taken.
gboin_et_step <- function(rules, tox_cat, eff_cat, current) {
  n <- as.integer(rowSums(tox_cat))
  max_t <- max(rules$tox_scores)
  max_e <- max(rules$eff_scores)
  s_tox <- gboin_et_score_sums(tox_cat, rules$tox_scores)
  s_eff <- gboin_et_score_sums(eff_cat, rules$eff_scores)
  x_tox <- s_tox / max_t
  x_eff <- s_eff / max_e
  nc <- n[current]
  p_tox <- s_tox[current] / (max_t * nc)
  p_eff <- s_eff[current] / (nc * max_e)
  code <- boin_et_decide(p_tox, p_eff, rules$lambda_e, rules$lambda_d, rules$eta_e)
  # The neighbour rule compares the normalized efficacy score rates (BOIN-ET's rule).
  e <- ifelse(n > 0L, s_eff / (n * max_e), 0)
  nb <- NULL
  proposed <- switch(code + 1L, current + 1L, current, current - 1L, {
    nb <- boin_et_neighbour(current, n, e)
    nb$dose
  })
  tox_ok <- gboin_et_tox_ok(rules, n, x_tox)
  eff_ok <- gboin_et_eff_ok(rules, n, x_eff)
  adm <- boin_et_admissible(tox_ok, eff_ok, rules$relaxed_elimination != 0L)
  mv <- boin_et_move(proposed, current, adm, n, rules$n_stop, rules$relaxed_elimination)
  list(code = code, proposed = as.integer(proposed), next_dose = mv$dose, stop_code = mv$stop,
       branches = c(nb$branch, mv$branch), n = n, x_tox = x_tox, x_eff = x_eff,
       p_tox = ifelse(n > 0L, s_tox / (max_t * n), NA_real_),
       p_eff = ifelse(n > 0L, e, NA_real_), tox_ok = tox_ok, eff_ok = eff_ok, admissible = adm)
}
