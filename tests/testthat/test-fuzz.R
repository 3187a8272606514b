# Robustness: every registered routine and every exported function, called with bad arguments one
# at a time, ends in a clear R error: no crash, no hang, no raw C++ exception text, no warnings.
# The machinery is in helper-fuzz.R; a family's own cases may live in its helper file.

ns <- asNamespace("Dosewright")
rt <- function(name) get(name, envir = ns)

# ---- Valid arguments of the registered routines, from small designs ----

J <- 3L
p3 <- c(0.1, 0.3, 0.5)
cohorts <- rep(3L, 4L)
bd <- boin_design(target = 0.3, n_cohorts = 4, cohort_size = 3)
ba <- Dosewright:::boin_native_args(bd, J)
n_mat <- matrix(c(3L, 6L, 3L, 3L, 3L, 0L), nrow = 2L)
y_mat <- matrix(c(0L, 1L, 2L, 1L, 1L, 0L), nrow = 2L)

fuzz_case("boin_simulate_cpp", rt("boin_simulate_cpp"),
  list(n_sims = 2L, true_tox = p3, cohort_sizes = cohorts, start_dose = 1L, n_earlystop = 100L,
       earlystop_regardless = FALSE, titration = FALSE, titration_max_dose = 0L,
       extrasafe = FALSE, target = 0.3, cutoff_eli = 0.95, offset = 0.05, b_e = ba$b_e,
       b_d = ba$b_d, b_elim = ba$b_elim, max_n = 100L),
  list(n_sims = c(bad_int(0), list(.Machine$integer.max)), true_tox = bad_vec(p3, 0, 1, FALSE),
       cohort_sizes = c(bad_vec(cohorts, 1, 1e6, FALSE, empty = FALSE), list(c(1e6L, 1e6L))),
       start_dose = bad_int(1, J), n_earlystop = bad_int(0), earlystop_regardless = bad_flag(),
       titration = bad_flag(), titration_max_dose = bad_int(0, J), extrasafe = bad_flag(),
       target = bad_prob(), cutoff_eli = bad_prob(), offset = bad_num(),
       b_e = bad_vec(ba$b_e), b_d = bad_vec(ba$b_d), b_elim = bad_vec(ba$b_elim),
       max_n = bad_int(0)),
  aliases = list(b_elim = c("b_e", "b_d")))

fuzz_case("boin_select_mtd_cpp", rt("boin_select_mtd_cpp"),
  list(n_pts = n_mat, n_tox = y_mat, target = 0.3, cutoff_eli = 0.95, extrasafe = FALSE,
       offset = 0.05, bound_mtd = FALSE, lambda_d = 0.359, min_n = 0L),
  list(n_pts = c(bad_mat(n_mat, 0), list(n_mat[, 0, drop = FALSE])), n_tox = bad_mat(y_mat, 0, 3),
       target = bad_prob(), cutoff_eli = bad_prob(), extrasafe = bad_flag(),
       offset = bad_num(), bound_mtd = bad_flag(), lambda_d = bad_num(), min_n = bad_int(0)),
  aliases = list(n_pts = "n_tox"))

fuzz_case("boin_isotonic_cpp", rt("boin_isotonic_cpp"),
  list(n_pts = n_mat, n_tox = y_mat, included = n_mat > 0),
  list(n_pts = bad_mat(n_mat, 0), n_tox = bad_mat(y_mat, 0, 3),
       included = bad_mat(n_mat > 0)[-4]),
  aliases = list(n_pts = "n_tox"))

fuzz_case("iboin_simulate_cpp", rt("iboin_simulate_cpp"),
  list(n_sims = 2L, true_tox = p3, cohort_sizes = cohorts, start_dose = 1L, n_earlystop = 100L,
       earlystop_regardless = FALSE, extrasafe = FALSE, target = 0.3, cutoff_eli = 0.95,
       offset = 0.05, b_e = matrix(ba$b_e, J, length(ba$b_e), byrow = TRUE),
       b_d = matrix(ba$b_d, J, length(ba$b_d), byrow = TRUE), b_elim = ba$b_elim, max_n = 100L),
  list(n_sims = bad_int(0), true_tox = bad_vec(p3, 0, 1, FALSE),
       cohort_sizes = bad_vec(cohorts, 1, 1e6, FALSE, empty = FALSE), start_dose = bad_int(1, J),
       n_earlystop = bad_int(0), target = bad_prob(), cutoff_eli = bad_prob(),
       offset = bad_num(), b_e = bad_mat(matrix(ba$b_e, J, length(ba$b_e), byrow = TRUE)),
       b_d = bad_mat(matrix(ba$b_d, J, length(ba$b_d), byrow = TRUE)),
       b_elim = c(bad_vec(ba$b_elim, exact = FALSE), list(c(ba$b_elim, 0L))),
       max_n = bad_int(0)),
  aliases = list(true_tox = c("b_e", "b_d"), b_elim = c("b_e", "b_d")))

gd <- gboin_design(target = 0.3, grade_weights = c(0, 0.5, 1, 1.5), n_cohorts = 4)
gex <- matrix(c(1, 0.3, 0.1, 0.05, 1, 0.4, 0.2, 0.1, 1, 0.6, 0.3, 0.2), nrow = 4L)
fuzz_case("gboin_simulate_cpp", rt("gboin_simulate_cpp"),
  list(n_sims = 2L, grade_exceed = gex, grade_weights = c(0, 0.5, 1, 1.5),
       cohort_sizes = cohorts, start_dose = 1L, n_earlystop = 100L,
       earlystop_regardless = FALSE, extrasafe = TRUE, target = 0.3, lambda_e = gd$lambda_e,
       lambda_d = gd$lambda_d, cutoff_eli = 0.95, offset = 0.05, elim_by_table = TRUE,
       b_elim = gd$tables$b_elim, max_n = 100L),
  list(n_sims = bad_int(0), grade_exceed = c(bad_mat(gex, 0, 1)[-2], list(gex[-1, ])),
       grade_weights = c(bad_vec(c(0, 0.5, 1, 1.5), 0), list(c(0, 0, 0, 0), c(0, 1, 2, Inf))),
       cohort_sizes = bad_vec(cohorts, 1, 1e6, FALSE, empty = FALSE), start_dose = bad_int(1, J),
       n_earlystop = bad_int(0), target = bad_prob(),
       lambda_e = c(bad_num(), list(0.5)), lambda_d = c(bad_num(), list(0.1)),
       cutoff_eli = bad_prob(), offset = bad_num(), elim_by_table = bad_flag(),
       b_elim = bad_vec(gd$tables$b_elim, exact = FALSE), max_n = bad_int(0)),
  aliases = list(grade_weights = "grade_exceed", lambda_e = "lambda_d", lambda_d = "lambda_e"))

fuzz_case("select_mtd_estimate_cpp", rt("select_mtd_estimate_cpp"),
  list(eliminated = n_mat < 0, n_pts = n_mat, y_est = y_mat * 0.5, n_est = n_mat * 1.0,
       target = 0.3, min_n = 0L),
  list(eliminated = bad_mat(n_mat < 0)[1:2], n_pts = bad_mat(n_mat, 0),
       y_est = c(bad_mat(y_mat * 0.5, 0)[-3], list(y_mat * 10)), n_est = bad_mat(n_mat * 1.0, 0),
       target = bad_prob(), min_n = bad_int(0)),
  aliases = list(n_pts = c("eliminated", "y_est", "n_est"), n_est = "y_est"))

td <- tite_boin_design(target = 0.3, n_cohorts = 4, cohort_size = 3, dlt_window = 1,
                       accrual_rate = 2)
ta <- Dosewright:::tite_boin_native_args(td)
tite_args <- list(n_sims = 2L, true_tox = p3, cohort_sizes = cohorts, start_dose = 1L,
  n_earlystop = 100L, earlystop_regardless = FALSE, extrasafe = FALSE, target = 0.3,
  cutoff_eli = 0.95, offset = 0.05, b_e = ta$b_e, b_d = ta$b_d, b_elim = ta$b_elim, max_n = 13L,
  tite_rule = 0L, lambda_e = td$lambda_e, lambda_d = td$lambda_d, max_pending_frac = 0.5,
  min_completed = 0L, min_followup_frac = 0.5, dlt_window = 1, accrual_dist = 0L,
  accrual_rate = 2, dlt_time_dist = 0L, late_dlt_frac = 0.5, weighted_followup = TRUE,
  followup_weights = c(1, 1, 1) / 3, accrual_seed = 1)
fuzz_case("tite_boin_simulate_cpp", rt("tite_boin_simulate_cpp"), tite_args,
  list(n_sims = bad_int(0), true_tox = bad_vec(p3, 0, 1, FALSE),
       cohort_sizes = c(bad_vec(cohorts, 1, 1e6, FALSE, empty = FALSE), list(c(3L, 0L))),
       start_dose = bad_int(1, J), n_earlystop = bad_int(0), target = bad_prob(),
       cutoff_eli = bad_prob(), offset = bad_num(), b_e = bad_vec(ta$b_e),
       b_d = bad_vec(ta$b_d), b_elim = bad_vec(ta$b_elim), max_n = bad_int(0),
       tite_rule = bad_switch(), lambda_e = bad_num(), lambda_d = bad_num(),
       max_pending_frac = bad_prob(), min_completed = bad_int(0),
       min_followup_frac = bad_prob(), dlt_window = bad_positive(),
       accrual_dist = bad_switch(), accrual_rate = bad_positive(),
       dlt_time_dist = bad_switch(), late_dlt_frac = c(bad_prob(), list(0, 1)),
       weighted_followup = bad_flag(), followup_weights = bad_vec(c(1, 1, 1) / 3, 0),
       accrual_seed = c(bad_num(), list(1e300))),
  aliases = list(b_elim = c("b_e", "b_d")))

fuzz_case("tite_decision_cpp", rt("tite_decision_cpp"),
  list(n_pts = c(3L, 6L), n_tox = c(0L, 1L), n_pending = c(2L, 1L), followup_total = c(1, 0.5),
       followup_min = c(0.5, 0.5), tite_rule = 0L, target = 0.3, lambda_e = td$lambda_e,
       lambda_d = td$lambda_d, max_pending_frac = 0.5, min_completed = 0L,
       followup_min_required = 0.5, b_e = ta$b_e, b_d = ta$b_d, b_elim = ta$b_elim),
  list(n_pts = c(bad_vec(c(3L, 6L), 1, length(ta$b_elim)), list(c(0L, 6L))),
       n_tox = bad_vec(c(0L, 1L), 0, 3), n_pending = bad_vec(c(2L, 1L), 0, 3),
       followup_total = bad_vec(c(1, 0.5), 0), followup_min = bad_vec(c(0.5, 0.5)),
       tite_rule = bad_switch(), target = bad_prob(), lambda_e = bad_num(),
       lambda_d = bad_num(), max_pending_frac = bad_prob(), min_completed = bad_int(0),
       followup_min_required = bad_num(inf_ok = TRUE), b_e = bad_vec(ta$b_e),
       b_d = bad_vec(ta$b_d), b_elim = bad_vec(ta$b_elim)),
  aliases = list(n_tox = "n_pts", n_pending = "n_pts", followup_total = "n_pts",
                 followup_min = "n_pts", b_elim = c("b_e", "b_d", "n_pts"),
                 b_e = "n_pts", b_d = "n_pts"))

ud <- uboin_design(target = 0.3, min_eff = 0.25, n_cohorts = 4, n_stage1 = 6, n_cap = 9)
ut <- ud$tables
oprob <- uboin_outcome_prob(p3, c(0.2, 0.3, 0.4))
fuzz_case("uboin_simulate_cpp", rt("uboin_simulate_cpp"),
  list(n_sims = 2L, outcome_prob = unname(oprob), n_cohorts = 4L, cohort_size = 3L,
       start_dose = 1L, n_stage1 = 6L, n_cap = 9L, utility_weights = ud$utility,
       prior_count = ud$prior_count, n_max = ut$n_max, elim_table = ut$elim_table,
       tox_reject = ut$tox_reject, eff_reject = ut$eff_reject, b_e = ut$b_e, b_d = ut$b_d),
  list(n_sims = bad_int(0), outcome_prob = bad_mat(unname(oprob), 0, 1),
       n_cohorts = bad_int(1), cohort_size = c(bad_int(1), list(1e6)),
       start_dose = bad_int(1, J), n_stage1 = bad_switch(), n_cap = bad_int(1),
       utility_weights = bad_vec(ud$utility), prior_count = bad_positive(),
       n_max = c(bad_int(ut$n_max), list(1e5)), elim_table = bad_vec(ut$elim_table)[c(1, 6)],
       tox_reject = bad_vec(ut$tox_reject)[c(1, 6)], eff_reject = bad_vec(ut$eff_reject)[c(1, 6)],
       b_e = list(integer(0), "a", ut$b_e[1:2]), b_d = list(integer(0), "a", ut$b_d[1:2])),
  aliases = list(n_cohorts = "n_max", cohort_size = "n_max", n_cap = "n_max"))

uo <- array(c(0L, 1L, 0L, 1L, 0L, 0L, 2L, 1L, 0L, 1L, 0L, 0L, 0L, 1L, 0L, 1L, 1L, 0L,
              1L, 0L, 0L, 0L, 1L, 0L), c(2L, J, 4L))
fuzz_case("uboin_select_cpp", rt("uboin_select_cpp"),
  list(n_outcome = uo, eliminated = matrix(FALSE, 2L, J), utility_weights = ud$utility,
       prior_count = ud$prior_count, n_max = ut$n_max, tox_reject = ut$tox_reject,
       eff_reject = ut$eff_reject),
  list(n_outcome = c(bad_arr(uo, 0, ut$n_max), list(uo * 100L)),
       eliminated = list(logical(0), "a"), utility_weights = bad_vec(ud$utility),
       prior_count = bad_positive(), n_max = bad_int(0, 46000),
       tox_reject = list(integer(0), "a"), eff_reject = list(integer(0), "a")),
  aliases = list(n_max = "n_outcome"))

b12 <- boin12_design(target = 0.35, eff_min = 0.25, n_cohorts = 4)
b12a <- Dosewright:::boin12_native_args(b12)
b12_args <- list(n_sims = 2L, true_tox = p3, true_eff = p3, true_eff_no_tox = p3,
  true_eff_tox = p3, outcome_model = 0L, rho = 0.2, cohort_sizes = cohorts, start_dose = 1L,
  n_earlystop = 100L, earlystop_regardless = FALSE, n_hold = 9L, n_explore = 6L,
  random_tiebreak = 1L, strict_stop = 0L, explore_needs_current = 0L,
  lambda_e = b12a$lambda_e, lambda_d = b12a$lambda_d, u00 = b12a$u00, u11 = b12a$u11,
  prior_a = b12a$prior_a, prior_b = b12a$prior_b, utility_bench = b12a$utility_bench,
  table_n_max = b12a$table_n_max, tox_ok_table = b12a$tox_ok_table,
  eff_ok_table = b12a$eff_ok_table)
fuzz_case("boin12_simulate_cpp", rt("boin12_simulate_cpp"), b12_args,
  list(n_sims = bad_int(0), true_tox = bad_vec(p3, 0, 1, FALSE),
       true_eff = bad_vec(p3, 0, 1), true_eff_no_tox = bad_vec(p3, 0, 1),
       true_eff_tox = bad_vec(p3, 0, 1), outcome_model = bad_switch(), rho = bad_num(-1, 1),
       cohort_sizes = c(bad_vec(cohorts, hi = 1e6, exact = FALSE, empty = FALSE),
                        list(rep(3L, 10L))),
       start_dose = bad_int(1, J), n_earlystop = bad_int(0), n_hold = bad_int(0),
       n_explore = bad_int(0), random_tiebreak = bad_switch(), strict_stop = bad_switch(),
       explore_needs_current = bad_switch(), lambda_e = bad_num(), lambda_d = bad_num(),
       u00 = bad_num(), u11 = bad_num(), prior_a = bad_num(), prior_b = bad_num(),
       utility_bench = bad_num(), table_n_max = c(bad_int(12, 46000)),
       tox_ok_table = list(integer(0), "a", b12a$tox_ok_table[-1]),
       eff_ok_table = list(integer(0), "a", b12a$eff_ok_table[-1])),
  aliases = list(true_tox = c("true_eff", "true_eff_no_tox", "true_eff_tox"),
                 cohort_sizes = "table_n_max"))

n4 <- matrix(c(3L, 6L, 3L, 3L, 3L, 0L), nrow = 2L)
r_mat <- matrix(c(1L, 2L, 0L, 1L, 1L, 0L), nrow = 2L)
fuzz_case("boin12_select_obd_cpp", rt("boin12_select_obd_cpp"),
  list(n_pts = n4, n_tox = y_mat, n_resp = r_mat, n_tox_resp = y_mat * 0L,
       early_stop = c(FALSE, FALSE), target = 0.35, u00 = b12a$u00, u11 = b12a$u11,
       prior_a = b12a$prior_a, prior_b = b12a$prior_b, utility_bench = b12a$utility_bench,
       utility_method = 0L, table_n_max = b12a$table_n_max, tox_ok_table = b12a$tox_ok_table,
       eff_ok_table = b12a$eff_ok_table),
  list(n_pts = c(bad_mat(n4, 0, b12a$table_n_max)), n_tox = bad_mat(y_mat, 0, 3),
       n_resp = bad_mat(r_mat, 0, 3), n_tox_resp = c(bad_mat(y_mat * 0L, 0), list(y_mat + 1L)),
       early_stop = list(logical(0), "a", c(FALSE, FALSE, TRUE)), target = bad_prob(),
       u00 = bad_num(), u11 = bad_num(), prior_a = bad_num(), prior_b = bad_num(),
       utility_bench = bad_num(), utility_method = bad_switch(),
       table_n_max = c(bad_int(0, 46000), list(2L)),
       tox_ok_table = list(integer(0), "a"), eff_ok_table = list(integer(0), "a")),
  aliases = list(n_pts = c("n_tox", "n_resp", "n_tox_resp"), table_n_max = "n_pts"))

ed <- boin_et_design(target_tox = 0.3, target_eff = 0.5, n_cohorts = 4)
et <- ed$tables
fuzz_case("boin_et_simulate_cpp", rt("boin_et_simulate_cpp"),
  list(n_sims = 2L, true_tox = p3, true_eff = p3, true_eff_no_tox = numeric(0),
       true_eff_tox = numeric(0), outcome_model = 0L, rho = 0.2, cohort_sizes = cohorts,
       start_dose = 1L, n_stop = ed$n_stop, decision_table = et$decision,
       tox_ok_table = et$tox_ok, eff_ok_table = et$eff_ok, table_n_max = et$table_n_max,
       relaxed_elimination = 0L),
  list(n_sims = bad_int(0), true_tox = bad_vec(p3, 0, 1, FALSE), true_eff = bad_vec(p3, 0, 1),
       outcome_model = list(NULL, "a", NA_integer_, 1L), rho = bad_num(-1, 1),
       cohort_sizes = c(bad_vec(cohorts, 1, 1e6, FALSE, empty = FALSE), list(rep(3L, 10L))),
       start_dose = bad_int(1, J), n_stop = bad_int(0),
       decision_table = list(integer(0), "a",
                             et$decision[seq_len(et$table_n_max * (et$table_n_max + 1)^2 - 1)]),
       tox_ok_table = list(integer(0), "a"), eff_ok_table = list(integer(0), "a"),
       table_n_max = c(bad_int(12, 46000)), relaxed_elimination = bad_switch()),
  aliases = list(true_tox = "true_eff", outcome_model = c("true_eff_no_tox", "true_eff_tox"),
                 cohort_sizes = "table_n_max", table_n_max = c("decision_table", "tox_ok_table")))

eo <- Dosewright:::boin_et_obd_args(ed)
fuzz_case("boin_et_select_obd_cpp", rt("boin_et_select_obd_cpp"),
  c(list(n_pts = n4, n_tox = y_mat, n_resp = y_mat, eff_est = y_mat / pmax(n4, 1L),
         early_stop = c(FALSE, TRUE), tox_ok_table = et$tox_ok, eff_ok_table = et$eff_ok,
         table_n_max = et$table_n_max), eo),
  list(n_pts = bad_mat(n4, 0, et$table_n_max), n_tox = bad_mat(y_mat, 0, 3),
       n_resp = bad_mat(y_mat, 0, 3), eff_est = bad_mat(y_mat / pmax(n4, 1L))[1:3],
       early_stop = list(logical(0), "a", c(TRUE, TRUE, TRUE)),
       tox_ok_table = list(integer(0), "a"), eff_ok_table = list(integer(0), "a"),
       table_n_max = c(bad_int(0, 46000), list(2L)), method = bad_switch(),
       target = bad_prob(), w1 = bad_num(), tox_high = bad_num(),
       score_eff_tox = bad_num(), relaxed_elimination = bad_switch()),
  aliases = list(n_pts = c("n_tox", "n_resp", "eff_est"), table_n_max = "n_pts"))

cd <- comb_boin_design(target = 0.3, n_dose_a = 2, n_dose_b = 3, n_cohorts = 4)
ct <- cd$tables
pg <- c(0.05, 0.1, 0.1, 0.2, 0.3, 0.4)
fuzz_case("comb_boin_simulate_cpp", rt("comb_boin_simulate_cpp"),
  list(n_sims = 2L, true_tox = pg, n_dose_a = 2L, n_dose_b = 3L, cohort_sizes = cohorts,
       start_a = 1L, start_b = 1L, n_earlystop = 100L, titration = TRUE, extrasafe = TRUE,
       target = 0.3, cutoff_eli = 0.95, offset = 0.05, lambda_e = cd$lambda_e,
       lambda_d = cd$lambda_d, b_e = ct$b_e, b_d = ct$b_d, b_elim = ct$b_elim),
  list(n_sims = bad_int(0), true_tox = bad_vec(pg, 0, 1, exact = FALSE)[-6],
       n_dose_a = c(bad_int(1), list(3L, 1e6)), n_dose_b = c(bad_int(1), list(4L, 1e6)),
       cohort_sizes = bad_vec(cohorts, 1, 1e6, FALSE, empty = FALSE), start_a = bad_int(1, 2),
       start_b = bad_int(1, 3), n_earlystop = bad_int(0), target = bad_prob(),
       cutoff_eli = bad_prob(), offset = bad_num(), lambda_e = bad_num(), lambda_d = bad_num(),
       b_e = bad_vec(ct$b_e), b_d = bad_vec(ct$b_d), b_elim = bad_vec(ct$b_elim)),
  aliases = list(n_dose_a = c("true_tox", "n_dose_b"), n_dose_b = c("true_tox", "n_dose_a"),
                 b_elim = c("b_e", "b_d")))

gn <- matrix(c(3L, 3L, 3L, 0L, 0L, 0L), 2L)
gy <- matrix(c(0L, 1L, 2L, 0L, 0L, 0L), 2L)
fuzz_case("comb_boin_next_cpp", rt("comb_boin_next_cpp"),
  list(n_mat = gn, y_mat = gy, cur_a = 1L, cur_b = 2L, n_earlystop = 100L, extrasafe = TRUE,
       target = 0.3, cutoff_eli = 0.95, offset = 0.05, lambda_e = cd$lambda_e,
       lambda_d = cd$lambda_d, b_e = ct$b_e, b_d = ct$b_d, b_elim = ct$b_elim),
  list(n_mat = c(bad_mat(gn, 0), list(gn[0, , drop = FALSE])), y_mat = bad_mat(gy, 0, 3),
       cur_a = bad_int(1, 2), cur_b = bad_int(1, 3), n_earlystop = bad_int(0),
       target = bad_prob(), cutoff_eli = bad_prob(), offset = bad_num(), lambda_e = bad_num(),
       lambda_d = bad_num(), b_e = bad_vec(ct$b_e), b_d = bad_vec(ct$b_d),
       b_elim = bad_vec(ct$b_elim)),
  aliases = list(n_mat = c("y_mat", "cur_b", "cur_a"), b_elim = c("b_e", "b_d")))

ga <- array(c(3L, 6L, 3L, 0L, 0L, 0L, 3L, 0L, 0L, 0L, 0L, 0L), c(2L, 2L, 3L))
gya <- array(c(0L, 1L, 2L, 0L, 0L, 0L, 1L, 0L, 0L, 0L, 0L, 0L), c(2L, 2L, 3L))
fuzz_case("comb_boin_eliminate_cpp", rt("comb_boin_eliminate_cpp"),
  list(n_pts_arr = ga, n_tox_arr = gya, target = 0.3, cutoff_eli = 0.95, extrasafe = TRUE,
       offset = 0.05),
  list(n_pts_arr = bad_arr(ga, 0), n_tox_arr = c(bad_arr(gya, 0, 3)[-(1:2)], list(gya[1:5])),
       target = bad_prob(), cutoff_eli = bad_prob(), extrasafe = bad_flag(),
       offset = bad_num()),
  aliases = list(n_pts_arr = "n_tox_arr"))

gest <- ifelse(ga > 0, gya / pmax(ga, 1L), NA_real_)
fuzz_case("comb_boin_choose_cpp", rt("comb_boin_choose_cpp"),
  list(tox_est_arr = gest, n_pts_arr = ga, elim_arr = ga < 0, target = 0.3, bound_mtd = TRUE,
       est_upper = 0.36),
  list(tox_est_arr = list(numeric(0), "a", replace(gest, 1, NaN)), n_pts_arr = bad_arr(ga, 0),
       elim_arr = list(logical(0), "a"), target = bad_prob(), bound_mtd = bad_flag(),
       est_upper = bad_num(inf_ok = TRUE)),
  aliases = list(n_pts_arr = c("tox_est_arr", "elim_arr")))

wd <- waterfall_design(target = 0.3, n_dose_a = 2, n_dose_b = 3, n_cohorts = c(3, 3))
wt <- wd$tables
fuzz_case("waterfall_simulate_cpp", rt("waterfall_simulate_cpp"),
  list(n_sims = 2L, true_tox = pg, n_dose_a = 2L, n_dose_b = 3L, subtrial_cohorts = c(3L, 3L),
       cohort_size = 3L, n_earlystop = 100L, titration = TRUE, extrasafe = TRUE,
       bound_mtd = TRUE, keep_failed_open = FALSE, target = 0.3, cutoff_eli = 0.95,
       offset = 0.05, est_upper = wd$lambda_d, b_e = wt$b_e, b_d = wt$b_d, b_elim = wt$b_elim),
  list(n_sims = bad_int(0), true_tox = bad_vec(pg, 0, 1, exact = FALSE)[-6],
       n_dose_a = c(bad_int(1), list(3L)), n_dose_b = c(bad_int(2), list(4L, 1e6)),
       subtrial_cohorts = bad_vec(c(3L, 3L), 1, 1e6, exact = FALSE, empty = FALSE),
       cohort_size = c(bad_int(1), list(1e6)), n_earlystop = bad_int(0), target = bad_prob(),
       cutoff_eli = bad_prob(), offset = bad_num(), est_upper = bad_num(inf_ok = TRUE),
       b_e = bad_vec(wt$b_e), b_d = bad_vec(wt$b_d), b_elim = bad_vec(wt$b_elim)),
  aliases = list(n_dose_a = c("true_tox", "n_dose_b"), n_dose_b = c("true_tox", "n_dose_a"),
                 b_elim = c("b_e", "b_d")))

fuzz_case("waterfall_choose_cpp", rt("waterfall_choose_cpp"),
  list(tox_est_arr = gest, n_pts_arr = ga, elim_arr = ga < 0, target = 0.3),
  list(tox_est_arr = list(numeric(0), "a"), n_pts_arr = bad_arr(ga, 0),
       elim_arr = list(logical(0), "a"), target = bad_prob()),
  aliases = list(n_pts_arr = c("tox_est_arr", "elim_arr")))

bfd <- backfill_design(target = 0.3, n_cohorts = 4, cohort_size = 3, dlt_window = 1,
                       accrual_rate = 2, bf_cap = 6)
bfa <- Dosewright:::backfill_native_args(bfd, J)
bfa$true_tox <- p3
bfa$true_resp <- c(0.2, 0.4, 0.5)
bf_common <- bfa[c("tite_mode", "true_tox", "true_resp", "cohort_sizes", "start_dose",
                   "n_earlystop", "earlystop_regardless", "extrasafe", "target", "cutoff_eli",
                   "offset", "b_e", "b_d", "b_elim", "max_n", "lambda_e", "lambda_d",
                   "max_pending_frac", "min_completed", "min_followup_frac", "dlt_window",
                   "accrual_dist", "accrual_rate", "dlt_time_dist", "late_dlt_frac",
                   "resp_window", "late_resp_frac", "rho", "bf_cap", "bf_lowest",
                   "reconcile_lowest", "turn_away")]
bf_bad <- list(tite_mode = bad_switch(), true_tox = bad_vec(p3, 0, 1, FALSE),
  true_resp = bad_vec(c(0.2, 0.4, 0.5), 0, 1, FALSE),
  cohort_sizes = c(bad_vec(bf_common$cohort_sizes, 1, 1e6, FALSE, empty = FALSE),
                   list(c(3L, 0L, -2L))),
  start_dose = bad_int(1, J), n_earlystop = bad_int(0), target = bad_prob(),
  cutoff_eli = bad_prob(), offset = bad_num(), b_e = bad_vec(bfa$b_e), b_d = bad_vec(bfa$b_d),
  b_elim = c(bad_vec(bfa$b_elim), list(bfa$b_elim[1:3])), max_n = bad_int(0),
  lambda_e = bad_num(), lambda_d = bad_num(), max_pending_frac = bad_prob(),
  min_completed = bad_int(0), min_followup_frac = bad_prob(), dlt_window = bad_positive(),
  accrual_dist = bad_switch(), accrual_rate = c(bad_positive(), list(1e6)),
  dlt_time_dist = bad_switch(), late_dlt_frac = c(bad_prob(), list(0)),
  resp_window = bad_positive(), late_resp_frac = c(bad_prob(), list(0)), rho = bad_num(-1, 1),
  bf_cap = c(bad_int(0), list(1e6)), bf_lowest = bad_switch(),
  reconcile_lowest = bad_switch(), turn_away = bad_switch())
bf_alias <- list(b_elim = c("b_e", "b_d"), bf_cap = "b_e", accrual_rate = "dlt_window",
                 dlt_window = "accrual_rate", cohort_sizes = "b_e", true_tox = "b_e")
fuzz_case("backfill_simulate_cpp", rt("backfill_simulate_cpp"),
  c(list(n_sims = 2L), bf_common, list(seed = 1)),
  c(list(n_sims = bad_int(0), seed = c(bad_num(), list(1e300))), bf_bad), aliases = bf_alias)

fuzz_case("backfill_replay_cpp", rt("backfill_replay_cpp"),
  c(list(de_u = rep(0.5, 40), gap_u = rep(0.5, 200), extra_u = rep(0.5, 200)), bf_common),
  c(list(de_u = list("a", c(NA, 0.5), c(0.5, NaN), c(0.5, 1), -0.1, rep(0.5, 2)),
         gap_u = list("a", rep(NA_real_, 200), c(0.5, 1.5), rep(0.5, 2)),
         extra_u = list("a", c(NaN, 0.5), c(0.5, -1), rep(0.5, 2))), bf_bad),
  aliases = bf_alias)

# ---- Routines of the later designs: BOIN-ET variants, graded, combination and time-to-event ----

e3 <- c(0.2, 0.4, 0.5)
pos3 <- function(x) c(bad_vec(x, 0), list(replace(x, 1, 0), replace(x, 1, Inf)))
bad_table <- function(tab) list(integer(0), "a", tab[-length(tab)])

tbd <- tite_boin_et_design(target_tox = 0.3, target_eff = 0.5, n_cohorts = 4, tox_window = 1,
                           eff_window = 2, accrual_rate = 2)
et_w <- Dosewright:::et_timing_args(tbd$timing, p3, e3)
et_timing <- c(tbd$timing[c("tox_window", "eff_window", "accrual_rate", "accrual_type",
                            "time_model")], et_w)
et_timing_bad <- list(tox_window = bad_positive(), eff_window = bad_positive(),
  accrual_rate = bad_positive(), accrual_type = bad_switch(), time_model = bad_switch(),
  tox_shape = pos3(et_w$tox_shape), tox_scale = pos3(et_w$tox_scale),
  eff_shape = pos3(et_w$eff_shape), eff_scale = pos3(et_w$eff_scale))
et_alias <- list(true_tox = c("true_eff", "tox_shape", "tox_scale", "eff_shape", "eff_scale"),
                 lambda_e = "lambda_d", lambda_d = "lambda_e",
                 cohort_sizes = "table_n_max", n_stop = "table_n_max",
                 table_n_max = c("tox_ok_table", "eff_ok_table"))
fuzz_case("tite_boin_et_simulate_cpp", rt("tite_boin_et_simulate_cpp"),
  c(list(n_sims = 2L, true_tox = p3, true_eff = e3, rho = 0.2, cohort_sizes = cohorts,
         start_dose = 1L, n_stop = tbd$n_stop, tox_ok_table = tbd$tables$tox_ok,
         eff_ok_table = tbd$tables$eff_ok, table_n_max = tbd$tables$table_n_max,
         relaxed_elimination = 0L, lambda_e = tbd$lambda_1, lambda_d = tbd$lambda_2,
         eta_e = tbd$eta_1), et_timing, list(min_followed_frac = 0.5)),
  c(list(n_sims = c(bad_int(0), list(.Machine$integer.max)),
         true_tox = bad_vec(p3, 0, 1, FALSE), true_eff = bad_vec(e3, 0, 1),
         rho = bad_num(-1, 1),
         cohort_sizes = c(bad_vec(cohorts, 1, 1e6, FALSE, empty = FALSE),
                          list(c(3L, 0L), rep(1e6L, 2), rep(1L, 10001))),
         start_dose = bad_int(1, J), n_stop = bad_int(1),
         tox_ok_table = bad_table(tbd$tables$tox_ok), eff_ok_table = bad_table(tbd$tables$eff_ok),
         table_n_max = bad_int(12, 46000), relaxed_elimination = bad_switch(),
         lambda_e = c(bad_num(), list(0.5)), lambda_d = c(bad_num(), list(0.1)),
         eta_e = bad_num()), et_timing_bad,
    list(min_followed_frac = bad_prob())),
  aliases = et_alias)

bfd_et <- bf_boin_et_design(target_tox = 0.3, target_eff = 0.5, n_cohorts = 4, tox_window = 1,
                         eff_window = 2, accrual_rate = 2)
fuzz_case("bf_boin_et_simulate_cpp", rt("bf_boin_et_simulate_cpp"),
  c(list(n_sims = 2L, true_tox = p3, true_eff = e3, rho = 0.2, cohort_sizes = cohorts,
         start_dose = 1L, lambda_e = bfd_et$lambda_1, lambda_d = bfd_et$lambda_2,
         eta_e = bfd_et$bf_eff_threshold, n_elim_min = bfd_et$n_elim_min, n_stop = bfd_et$n_stop,
         max_pending_frac = 0.5, last_followup = bfd_et$last_followup,
         tox_ok_table = bfd_et$tables$tox_ok, eff_ok_table = bfd_et$tables$eff_ok,
         table_n_max = bfd_et$tables$table_n_max, target = 0.3, score_none = bfd_et$score_none,
         score_tox_only = bfd_et$score_tox_only, score_eff_only = bfd_et$score_eff_only,
         score_both = bfd_et$score_both), et_timing),
  c(list(n_sims = c(bad_int(0), list(.Machine$integer.max)),
         true_tox = bad_vec(p3, 0, 1, FALSE), true_eff = bad_vec(e3, 0, 1),
         rho = bad_num(-1, 1),
         cohort_sizes = c(bad_vec(cohorts, 1, 1e6, FALSE, empty = FALSE),
                          list(c(3L, 0L), rep(1e6L, 2), rep(1L, 10001))),
         start_dose = bad_int(1, J), lambda_e = c(bad_num(), list(0.5)),
         lambda_d = c(bad_num(), list(0.1)), eta_e = bad_num(), n_elim_min = bad_int(0),
         n_stop = c(bad_int(1), list(100000L)), max_pending_frac = bad_prob(),
         last_followup = c(bad_num(0), list(1e300)),
         tox_ok_table = bad_table(bfd_et$tables$tox_ok),
         eff_ok_table = bad_table(bfd_et$tables$eff_ok),
         table_n_max = bad_int(24, 46000), target = bad_num(), score_none = bad_num(),
         score_tox_only = bad_num(), score_eff_only = bad_num(), score_both = bad_num()),
    et_timing_bad, list(accrual_rate = c(bad_positive(), list(1e6)))),
  aliases = c(et_alias, list(accrual_rate = c("tox_window", "last_followup"),
                             tox_window = "accrual_rate", last_followup = "accrual_rate")))

ecd <- boin_etc_design(target_tox = 0.3, target_eff = 0.5, n_dose_a = 2, n_dose_b = 3,
                       n_cohorts = 4)
e6 <- c(0.1, 0.2, 0.3, 0.4, 0.5, 0.6)
fuzz_case("boin_etc_simulate_cpp", rt("boin_etc_simulate_cpp"),
  list(n_sims = 2L, true_tox = pg, true_eff = e6, true_eff_no_tox = numeric(0),
       true_eff_tox = numeric(0), outcome_model = 0L, rho = 0.2, n_dose_a = 2L, n_dose_b = 3L,
       cohort_sizes = cohorts, etc_partition = 0L, etc_same_column = 1L,
       etc_neighbour_variant = 0L, n_stop = ecd$n_stop, table_n_max = ecd$tables$table_n_max,
       decision_table = ecd$tables$decision, tox_ok_table = ecd$tables$tox_ok),
  list(n_sims = c(bad_int(0), list(.Machine$integer.max)),
       true_tox = bad_vec(pg, 0, 1), true_eff = bad_vec(e6, 0, 1),
       outcome_model = list(NULL, "a", NA_integer_, 1L), rho = bad_num(-1, 1),
       n_dose_a = c(bad_int(1), list(3L, 1e6)), n_dose_b = c(bad_int(2), list(4L, 1e6)),
       cohort_sizes = c(bad_vec(cohorts, 1, 1e6, FALSE, empty = FALSE), list(rep(3L, 10L))),
       etc_partition = bad_switch(), etc_same_column = bad_switch(),
       etc_neighbour_variant = bad_switch(), n_stop = bad_int(1),
       table_n_max = bad_int(12, 1000), decision_table = bad_table(ecd$tables$decision),
       tox_ok_table = c(bad_table(ecd$tables$tox_ok), list(replace(ecd$tables$tox_ok, 1, NA)))),
  aliases = list(n_dose_a = c("true_tox", "n_dose_b"), n_dose_b = c("true_tox", "n_dose_a"),
                 outcome_model = c("true_eff_no_tox", "true_eff_tox"),
                 cohort_sizes = "table_n_max", table_n_max = c("decision_table", "tox_ok_table")))

ea <- array(c(3L, 6L, 3L, 0L, 0L, 0L, 3L, 0L, 0L, 0L, 0L, 0L), c(2L, 2L, 3L))
eya <- array(c(0L, 1L, 2L, 0L, 0L, 0L, 1L, 0L, 0L, 0L, 0L, 0L), c(2L, 2L, 3L))
era <- array(c(1L, 2L, 0L, 0L, 0L, 0L, 1L, 0L, 0L, 0L, 0L, 0L), c(2L, 2L, 3L))
fuzz_case("boin_etc_select_cpp", rt("boin_etc_select_cpp"),
  list(n_pts_arr = ea, n_tox_arr = eya, n_resp_no_tox_arr = era, n_tox_resp_arr = eya * 0L,
       excluded_arr = ea * 0L, early_stop = c(FALSE, FALSE), target = 0.3, u00 = 40, u11 = 60,
       prior_a = 1, prior_b = 1),
  list(n_pts_arr = c(bad_arr(ea, 0), list(array(integer(0), c(1L, 0L, 3L)),
                                          array(0L, c(1L, 200L, 200L)))),
       n_tox_arr = c(bad_arr(eya, 0, 3)[-(1:2)], list(eya[1:5])),
       n_resp_no_tox_arr = c(bad_arr(era, 0, 3)[-(1:2)], list(era[1:5])),
       n_tox_resp_arr = c(bad_arr(eya * 0L, 0, 0)[-(1:2)], list(eya + 1L)),
       excluded_arr = list(integer(0), "a", replace(ea * 0L, 1, NA)),
       early_stop = list(logical(0), "a", c(FALSE, FALSE, TRUE)), target = bad_prob(),
       u00 = bad_num(0, 100), u11 = bad_num(0, 100), prior_a = bad_positive(),
       prior_b = bad_positive()),
  aliases = list(n_pts_arr = c("n_tox_arr", "n_resp_no_tox_arr", "n_tox_resp_arr",
                               "excluded_arr", "early_stop"),
                 n_tox_arr = c("n_pts_arr", "n_resp_no_tox_arr", "n_tox_resp_arr"),
                 n_resp_no_tox_arr = c("n_pts_arr", "n_tox_arr"),
                 n_tox_resp_arr = c("n_pts_arr", "n_tox_arr"), excluded_arr = "n_pts_arr"))

cbd <- comb_boin12_design(target = 0.3, eff_min = 0.2, n_dose_a = 2, n_dose_b = 3,
                          n_cohorts = 4)
cba <- Dosewright:::cb12_native_args(cbd)
cb12_tab <- cba[c("table_n_max", "tox_ok_table", "lowest_tox_ok_table", "eff_ok_table")]
fuzz_case("comb_boin12_simulate_cpp", rt("comb_boin12_simulate_cpp"),
  c(list(n_sims = 2L, true_tox = pg, true_eff = e6, true_eff_no_tox = e6, true_eff_tox = e6,
         outcome_model = 0L, rho = 0.2, n_dose_a = 2L, n_dose_b = 3L, cohort_sizes = cohorts),
    cba[c("start_a", "start_b", "n_earlystop", "earlystop_regardless", "n_hold",
          "random_tiebreak", "strict_stop", "lambda_e", "lambda_d", "u00", "u11", "prior_a",
          "prior_b", "utility_bench")], cb12_tab),
  list(n_sims = c(bad_int(0), list(.Machine$integer.max)),
       true_tox = bad_vec(pg, 0, 1), true_eff = bad_vec(e6, 0, 1),
       true_eff_no_tox = bad_vec(e6, 0, 1), true_eff_tox = bad_vec(e6, 0, 1),
       outcome_model = bad_switch(), rho = bad_num(-1, 1),
       n_dose_a = c(bad_int(1), list(3L, 1e6)), n_dose_b = c(bad_int(1), list(4L, 1e6)),
       cohort_sizes = c(bad_vec(cohorts, hi = 1e6, exact = FALSE, empty = FALSE),
                        list(rep(3L, 10L))),
       start_a = bad_int(1, 2), start_b = bad_int(1, 3), n_earlystop = bad_switch(),
       earlystop_regardless = bad_flag(), n_hold = bad_switch(), random_tiebreak = bad_switch(),
       strict_stop = bad_switch(), lambda_e = bad_num(), lambda_d = bad_num(),
       u00 = bad_num(0, 100), u11 = bad_num(0, 100), prior_a = bad_positive(),
       prior_b = bad_positive(), utility_bench = bad_prob(),
       table_n_max = bad_int(12, 46000), tox_ok_table = bad_table(cba$tox_ok_table),
       lowest_tox_ok_table = bad_table(cba$lowest_tox_ok_table),
       eff_ok_table = bad_table(cba$eff_ok_table)),
  aliases = list(n_dose_a = c("true_tox", "n_dose_b"), n_dose_b = c("true_tox", "n_dose_a"),
                 cohort_sizes = "table_n_max",
                 table_n_max = c("tox_ok_table", "lowest_tox_ok_table", "eff_ok_table")))

cb_m <- 20L
cb_model <- list(dose_a = cbd$covariate_a, dose_b = cbd$covariate_b,
                 scale_intercept = cbd$scale_intercept, scale_coef = cbd$scale_coef,
                 normal_draws = matrix(seq(-2, 2, length.out = 5 * cb_m), cb_m, 5L),
                 chisq_draws = seq(1, 6, length.out = cb_m), t_df = cbd$t_df,
                 is_iterations = cbd$is_iterations)
cb_model_bad <- list(dose_a = bad_vec(cb_model$dose_a), dose_b = bad_vec(cb_model$dose_b),
  scale_intercept = c(bad_positive(), list(1e200)), scale_coef = c(bad_positive(), list(1e200)),
  normal_draws = c(bad_mat(cb_model$normal_draws), list(cb_model$normal_draws[1:3, ])),
  chisq_draws = list("a", replace(cb_model$chisq_draws, 1, NA), replace(cb_model$chisq_draws, 1, 0),
                     c(cb_model$chisq_draws, 1)),
  t_df = bad_positive(), is_iterations = bad_int(0, 1000))
cb_model_alias <- list(normal_draws = "chisq_draws", chisq_draws = "normal_draws")
cn <- matrix(c(3L, 6L, 3L, 0L, 3L, 0L), 2L)
cy <- matrix(c(0L, 1L, 2L, 0L, 1L, 0L), 2L)
fuzz_case("comb_boin12_logistic_cpp", rt("comb_boin12_logistic_cpp"),
  c(list(n_mat = cn, events_mat = cy), cb_model),
  c(list(n_mat = bad_mat(cn, 0), events_mat = c(bad_mat(cy, 0, 3)[-(1:2)], list(cy + 10L))),
    cb_model_bad),
  aliases = c(cb_model_alias, list(n_mat = c("events_mat", "dose_a", "dose_b"),
                                   events_mat = "n_mat")))

cra <- era + eya
fuzz_case("comb_boin12_select_cpp", rt("comb_boin12_select_cpp"),
  c(list(n_pts_arr = ea, n_tox_arr = eya, n_resp_arr = cra, early_stop = c(FALSE, FALSE),
         target = 0.3, u00 = 40, u11 = 60), cb12_tab, list(resp_source = 0L, mtd_method = 0L),
    cb_model),
  c(list(n_pts_arr = c(bad_arr(ea, 0, 12), list(array(integer(0), c(1L, 0L, 3L)))),
         n_tox_arr = c(bad_arr(eya, 0, 3)[-(1:2)], list(eya[1:5])),
         n_resp_arr = c(bad_arr(cra, 0, 3)[-(1:2)], list(cra[1:5])),
         early_stop = list(logical(0), "a", c(FALSE, FALSE, TRUE)), target = bad_prob(),
         u00 = bad_num(0, 100), u11 = bad_num(0, 100), table_n_max = bad_int(0, 46000),
         tox_ok_table = bad_table(cba$tox_ok_table),
         lowest_tox_ok_table = bad_table(cba$lowest_tox_ok_table),
         eff_ok_table = bad_table(cba$eff_ok_table), resp_source = bad_switch(),
         mtd_method = bad_switch()), cb_model_bad),
  aliases = c(cb_model_alias, list(
    n_pts_arr = c("n_tox_arr", "n_resp_arr", "early_stop", "dose_a", "dose_b", "table_n_max"),
    n_tox_arr = "n_pts_arr", n_resp_arr = "n_pts_arr",
    table_n_max = c("tox_ok_table", "lowest_tox_ok_table", "eff_ok_table", "n_pts_arr"))))

ged <- gboin_et_design(target_tox = 0.3, target_eff = 0.5, tox_scores = c(0, 0.5, 1, 1.5),
                       eff_scores = c(0, 0.25, 1, 3), n_cohorts = 4, cohort_size = 3)
gea <- Dosewright:::gboin_et_native_args(ged)
gtox <- matrix(c(1, 0.3, 0.1, 0.05, 1, 0.4, 0.2, 0.1, 1, 0.6, 0.3, 0.2), nrow = 4L)
geff <- matrix(c(1, 0.5, 0.3, 0.1, 1, 0.6, 0.4, 0.2, 1, 0.7, 0.5, 0.3), nrow = 4L)
fuzz_case("gboin_et_simulate_cpp", rt("gboin_et_simulate_cpp"),
  c(list(n_sims = 2L, tox_prob = gtox, eff_prob = geff), gea[c("tox_scores", "eff_scores")],
    list(rho = 0.2), gea[c("cohort_sizes", "start_dose", "n_stop", "lambda_e", "lambda_d",
                           "eta_e", "tox_elim_rate", "eff_lower_limit", "cutoff_eli",
                           "cutoff_futility", "relaxed_elimination")]),
  list(n_sims = c(bad_int(0), list(.Machine$integer.max)),
       tox_prob = c(bad_mat(gtox, 0, 1), list(gtox[-1, ], gtox[4:1, ], gtox[, 0])),
       eff_prob = c(bad_mat(geff, 0, 1), list(geff[-1, ], geff[4:1, ])),
       tox_scores = c(bad_vec(gea$tox_scores, 0), list(c(0, 0, 0, 0), c(0, 1, 2, Inf))),
       eff_scores = c(bad_vec(gea$eff_scores, 0), list(c(0, 0, 0, 0))), rho = bad_num(-1, 1),
       cohort_sizes = c(bad_vec(gea$cohort_sizes, 1, 1e6, FALSE, empty = FALSE),
                        list(c(3L, 0L), rep(1e6L, 2))),
       start_dose = bad_int(1, J), n_stop = bad_int(1), lambda_e = c(bad_num(0, 1)),
       lambda_d = c(bad_num(0, 1), list(0.1)), eta_e = bad_prob(), tox_elim_rate = bad_prob(),
       eff_lower_limit = bad_prob(), cutoff_eli = bad_prob(), cutoff_futility = bad_prob(),
       relaxed_elimination = bad_switch()),
  aliases = list(tox_prob = c("tox_scores", "eff_prob"), eff_prob = c("eff_scores", "tox_prob"),
                 tox_scores = "tox_prob", eff_scores = "eff_prob", lambda_e = "lambda_d",
                 lambda_d = "lambda_e"))

geo <- Dosewright:::boin_et_obd_args(ged)
gts <- y_mat * 0.5
fuzz_case("gboin_et_select_obd_cpp", rt("gboin_et_select_obd_cpp"),
  c(list(n_pts = n4, tox_sum = gts, resp_sum = gts, eff_est = gts / pmax(n4, 1L),
         early_stop = c(FALSE, TRUE), tox_elim_rate = 0.3, eff_lower_limit = 0.3,
         cutoff_eli = 0.95, cutoff_futility = 0.9, min_n_obd = 0L, eff_model = 0L), geo),
  list(n_pts = c(bad_mat(n4, 0), list(n4[, 0, drop = FALSE])),
       tox_sum = c(bad_mat(gts, 0, 3)[-4], list(gts + 10)),
       resp_sum = c(bad_mat(gts, 0, 3)[-4], list(gts + 10)),
       eff_est = c(bad_mat(gts / pmax(n4, 1L))[1:3], list(replace(gts, 1, Inf))),
       early_stop = list(logical(0), "a", c(TRUE, TRUE, TRUE)),
       tox_elim_rate = bad_prob(), eff_lower_limit = bad_prob(), cutoff_eli = bad_prob(),
       cutoff_futility = bad_prob(), min_n_obd = bad_int(0), eff_model = bad_switch(),
       method = bad_switch(), target = bad_num(), tox_penalty_threshold = bad_num(),
       w1 = bad_num(), w2 = bad_num(), tox_low = bad_num(), tox_high = bad_num(),
       eff_low = bad_num(), eff_high = bad_num(), score_no_eff_no_tox = bad_num(),
       score_eff_tox = bad_num(), relaxed_elimination = bad_switch()),
  aliases = list(n_pts = c("tox_sum", "resp_sum", "eff_est", "early_stop"),
                 tox_sum = "n_pts", resp_sum = "n_pts"))

# TITE-gBOIN-ET: gBOIN-ET's design arguments with the timing model's (Weibull times per dose).
fuzz_case("tite_gboin_et_simulate_cpp", rt("tite_gboin_et_simulate_cpp"),
  c(list(n_sims = 2L, tox_prob = gtox, eff_prob = geff), gea[c("tox_scores", "eff_scores")],
    list(rho = 0.2), gea[c("cohort_sizes", "start_dose", "n_stop", "lambda_e", "lambda_d",
                           "eta_e", "tox_elim_rate", "eff_lower_limit", "cutoff_eli",
                           "cutoff_futility", "relaxed_elimination")],
    et_timing, list(min_followed_frac = 0.5)),
  c(list(n_sims = c(bad_int(0), list(.Machine$integer.max)),
         tox_prob = c(bad_mat(gtox, 0, 1), list(gtox[-1, ], gtox[4:1, ], gtox[, 0])),
         eff_prob = c(bad_mat(geff, 0, 1), list(geff[-1, ], geff[4:1, ])),
         tox_scores = c(bad_vec(gea$tox_scores, 0), list(c(0, 0, 0, 0), c(0, 1, 2, Inf))),
         eff_scores = c(bad_vec(gea$eff_scores, 0), list(c(0, 0, 0, 0))), rho = bad_num(-1, 1),
         cohort_sizes = c(bad_vec(gea$cohort_sizes, 1, 1e6, FALSE, empty = FALSE),
                          list(c(3L, 0L), rep(1e6L, 2))),
         start_dose = bad_int(1, J), n_stop = bad_int(1), lambda_e = c(bad_num(0, 1)),
         lambda_d = c(bad_num(0, 1), list(0.1)), eta_e = bad_prob(), tox_elim_rate = bad_prob(),
         eff_lower_limit = bad_prob(), cutoff_eli = bad_prob(), cutoff_futility = bad_prob(),
         relaxed_elimination = bad_switch()),
    et_timing_bad, list(min_followed_frac = bad_prob())),
  aliases = list(tox_prob = c("tox_scores", "eff_prob", "tox_shape", "tox_scale", "eff_shape",
                              "eff_scale"),
                 eff_prob = c("eff_scores", "tox_prob"), tox_scores = "tox_prob",
                 eff_scores = "eff_prob", lambda_e = "lambda_d", lambda_d = "lambda_e"))

t12 <- tite_boin12_design(target = 0.35, eff_min = 0.25, n_cohorts = 4, tox_window = 1,
                          eff_window = 2, accrual_rate = 2)
t12a <- Dosewright:::tite_boin12_native_args(t12)
t12_rules <- t12a[c("u00", "u11", "prior_a", "prior_b", "utility_bench", "phi_t", "phi_e",
                    "cutoff_t", "cutoff_e", "impute_method")]
t12_rules_bad <- list(u00 = bad_num(0, 100), u11 = bad_num(0, 100), prior_a = bad_positive(),
  prior_b = bad_positive(), utility_bench = bad_prob(), phi_t = bad_prob(), phi_e = bad_prob(),
  cutoff_t = bad_num(), cutoff_e = bad_num(), impute_method = bad_switch())
fuzz_case("tite_boin12_simulate_cpp", rt("tite_boin12_simulate_cpp"),
  c(list(n_sims = 2L, true_tox = p3, true_eff = e3, true_eff_no_tox = e3, true_eff_tox = e3,
         outcome_model = 0L, rho = 0.2, cohort_sizes = cohorts),
    t12a[c("start_dose", "n_earlystop", "earlystop_regardless", "n_hold", "n_explore",
           "random_tiebreak", "strict_stop", "explore_needs_current", "lambda_e", "lambda_d")],
    t12_rules, et_timing, list(min_followed_frac = 0.5)),
  c(list(n_sims = c(bad_int(0), list(.Machine$integer.max)),
         true_tox = bad_vec(p3, 0, 1, FALSE), true_eff = bad_vec(e3, 0, 1),
         true_eff_no_tox = bad_vec(e3, 0, 1), true_eff_tox = bad_vec(e3, 0, 1),
         outcome_model = bad_switch(), rho = bad_num(-1, 1),
         cohort_sizes = c(bad_vec(cohorts, 1, 1e6, FALSE, empty = FALSE),
                          list(c(3L, 0L), rep(1e6L, 2))),
         start_dose = bad_int(1, J), n_earlystop = bad_switch(),
         earlystop_regardless = bad_flag(), n_hold = bad_switch(), n_explore = bad_switch(),
         random_tiebreak = bad_switch(), strict_stop = bad_switch(),
         explore_needs_current = bad_switch(), lambda_e = c(bad_num(), list(0.5)),
         lambda_d = c(bad_num(), list(0.1))),
    t12_rules_bad, et_timing_bad, list(min_followed_frac = bad_prob())),
  aliases = c(et_alias, list(true_tox = c("true_eff", "true_eff_no_tox", "true_eff_tox",
                                          "tox_shape", "tox_scale", "eff_shape", "eff_scale"))))

tcb <- tite_comb_boin12_design(target = 0.3, eff_min = 0.2, n_dose_a = 2, n_dose_b = 3,
                               n_cohorts = 4, tox_window = 1, eff_window = 2, accrual_rate = 2,
                               resp_model = "observed")
tcba <- Dosewright:::tite_cb12_native_args(tcb)
w6 <- c(1, 1.5, 2, 1, 1.5, 2)
fuzz_case("tite_comb_boin12_simulate_cpp", rt("tite_comb_boin12_simulate_cpp"),
  c(list(n_sims = 2L, true_tox = pg, true_eff = e6, true_eff_no_tox = e6, true_eff_tox = e6,
         outcome_model = 0L, rho = 0.2, n_dose_a = 2L, n_dose_b = 3L, cohort_sizes = cohorts),
    tcba[c("start_a", "start_b", "n_earlystop", "earlystop_regardless", "n_hold",
           "random_tiebreak", "strict_stop", "lambda_e", "lambda_d", "u00", "u11", "prior_a",
           "prior_b", "utility_bench", "phi_t", "phi_e", "cutoff_t", "lowest_cutoff_t",
           "cutoff_e", "impute_method", "pending_as_none")],
    list(tox_window = 1, eff_window = 2, accrual_rate = 2, accrual_type = 1L, time_model = 0L,
         tox_shape = w6, tox_scale = w6, eff_shape = w6, eff_scale = w6,
         min_followed_frac = 0.5)),
  list(n_sims = c(bad_int(0), list(.Machine$integer.max)),
       true_tox = bad_vec(pg, 0, 1), true_eff = bad_vec(e6, 0, 1),
       true_eff_no_tox = bad_vec(e6, 0, 1), true_eff_tox = bad_vec(e6, 0, 1),
       outcome_model = bad_switch(), rho = bad_num(-1, 1),
       n_dose_a = c(bad_int(1), list(3L, 1e6)), n_dose_b = c(bad_int(1), list(4L, 1e6)),
       cohort_sizes = c(bad_vec(cohorts, 1, 1e6, exact = FALSE, empty = FALSE),
                        list(c(3L, 0L), rep(5000L, 3))),
       start_a = bad_int(1, 2), start_b = bad_int(1, 3), n_earlystop = bad_switch(),
       earlystop_regardless = bad_flag(), n_hold = bad_switch(), random_tiebreak = bad_switch(),
       strict_stop = bad_switch(), lambda_e = bad_num(), lambda_d = bad_num(),
       u00 = bad_num(0, 100), u11 = bad_num(0, 100), prior_a = bad_positive(),
       prior_b = bad_positive(), utility_bench = bad_prob(), phi_t = bad_prob(),
       phi_e = bad_prob(), cutoff_t = bad_num(), lowest_cutoff_t = bad_num(),
       cutoff_e = bad_num(), impute_method = bad_switch(), pending_as_none = bad_switch(),
       tox_window = bad_positive(), eff_window = bad_positive(), accrual_rate = bad_positive(),
       accrual_type = bad_switch(), time_model = bad_switch(), tox_shape = pos3(w6),
       tox_scale = pos3(w6), eff_shape = pos3(w6), eff_scale = pos3(w6),
       min_followed_frac = bad_prob()),
  aliases = list(n_dose_a = c("true_tox", "n_dose_b"),
                 n_dose_b = c("true_tox", "n_dose_a", "start_b"), cohort_sizes = "n_sims"))

pts <- list(pt_dose = c(1L, 1L, 1L, 2L), pt_entry = c(0, 0.2, 0.4, 1.1),
            pt_tox_time = c(Inf, 0.5, Inf, Inf), pt_eff_time = c(1, Inf, Inf, 0.3),
            pt_tox = c(0L, 1L, 0L, 0L), pt_eff = c(1L, 0L, 0L, 1L))
fuzz_case("tite_boin12_interim_cpp", rt("tite_boin12_interim_cpp"),
  c(pts, list(current_time = 1.5, n_doses = J, tox_window = 1, eff_window = 2), t12_rules),
  c(list(pt_dose = bad_vec(pts$pt_dose, 1, J), pt_entry = c(bad_vec(pts$pt_entry),
                                                             list(replace(pts$pt_entry, 1, Inf))),
         pt_tox_time = bad_vec(pts$pt_tox_time), pt_eff_time = bad_vec(pts$pt_eff_time),
         pt_tox = bad_vec(pts$pt_tox), pt_eff = bad_vec(pts$pt_eff),
         current_time = bad_num(), n_doses = c(bad_int(1), list(1L)),
         tox_window = bad_positive(), eff_window = bad_positive()), t12_rules_bad),
  aliases = list(pt_dose = c("pt_entry", "pt_tox_time", "pt_eff_time", "pt_tox", "pt_eff"),
                 pt_entry = "pt_dose", pt_tox_time = "pt_dose", pt_eff_time = "pt_dose",
                 pt_tox = "pt_dose", pt_eff = "pt_dose", n_doses = "pt_dose"))

# ---- The tests ----

routines <- sub("^_Dosewright_", "", names(getDLLRegisteredRoutines("Dosewright")$.Call))

test_that("registered routines stop with a clear error on every bad argument", {
  # Every routine has a case (a new routine needs one in this file or its family's helper).
  expect_setequal(intersect(routines, names(fuzz_env$cases)), routines)
  for (name in routines) {
    problems <- fuzz_run_case(fuzz_env$cases[[name]])
    expect(length(problems) == 0L, paste(c("", problems), collapse = "\n"))
  }
})

# ---- Exported functions ----

bad_design <- list(NULL, "a", list(1), 1:3)
id <- iboin_design(target = 0.3, skeleton = c(0.15, 0.3, 0.45), n0 = 3, n_cohorts = 4)
tt6 <- matrix(pg, 2L)
ex <- function(name, fun, args, ...) fuzz_export(name, fun, args, ...)

ex("boin_design", boin_design,
   list(target = 0.3, n_cohorts = 4, cohort_size = 3, start_dose = 1, n_earlystop = 12,
        cutoff_eli = 0.95, extrasafe = TRUE, offset = 0.05, titration = TRUE,
        titration_max_dose = 2, earlystop_regardless = FALSE, max_n = 10, bound_mtd = FALSE,
        min_n_mtd = 0), nullable = c("titration_max_dose", "max_n"))
ex("tite_boin_design", tite_boin_design,
   list(target = 0.3, n_cohorts = 4, dlt_window = 1, accrual_rate = 2,
        accrual_dist = "uniform", dlt_time_dist = "weibull", late_dlt_frac = 0.5,
        max_pending_frac = 0.5, min_completed = 1, min_followup_frac = 0.5, rule = "ess",
        weighted_followup = TRUE, followup_weights = c(1, 2, 3)))
ex("gboin_design", gboin_design,
   list(target = 0.3, grade_weights = c(0, 0.5, 1, 1.5), n_cohorts = 4, elimination = "table",
        max_n = 10), nullable = "max_n")
ex("iboin_design", iboin_design,
   list(target = 0.3, skeleton = c(0.15, 0.3, 0.45), n0 = 3, n_cohorts = 4, start_dose = 1))
ex("uboin_design", uboin_design,
   list(target = 0.3, min_eff = 0.25, n_cohorts = 4, n_stage1 = 6, n_cap = 9,
        utility = c(60, 100, 0, 40), prior_count = 1))
ex("boin12_design", boin12_design,
   list(target = 0.35, eff_min = 0.25, n_cohorts = 4, u11 = 60, u00 = 40, prior_a = 1,
        prior_b = 1, n_hold = 9, n_explore = 6, random_tiebreak = TRUE, utility_method = "mean"))
ex("boin_et_design", boin_et_design,
   list(target_tox = 0.3, target_eff = 0.5, n_cohorts = 4, n_stop = 12, cutoff_tox = 0.95,
        obd_method = "utility_weighted", w1 = 0.33, w2 = 1.09, relaxed_elimination = FALSE))
ex("comb_boin_design", comb_boin_design,
   list(target = 0.3, n_dose_a = 2, n_dose_b = 3, n_cohorts = 4, start_combo = c(1, 1),
        titration = TRUE, bound_mtd = TRUE))
ex("waterfall_design", waterfall_design,
   list(target = 0.3, n_dose_a = 2, n_dose_b = 3, n_cohorts = c(3, 3), cohort_size = 3,
        keep_failed_open = FALSE))
ex("backfill_design", backfill_design,
   list(target = 0.3, n_cohorts = 4, dlt_window = 1, accrual_rate = 2, resp_window = 2,
        late_resp_frac = 0.5, bf_cap = 6, bf_dose = "lowest", turn_away = TRUE,
        reconcile_from = "lowest", rho = 0.3, decision_rule = "completed"))

sim <- function(design, ...) list(design = design, ..., n_sims = 2, seed = 1, progress = FALSE)
sim_extra <- list(design = bad_design, n_sims = list(-1, 1.5), seed = list(1.5))
ex("simulate_oc boin", simulate_oc, sim(bd, true_tox = p3), extra = sim_extra,
   nullable = "seed")
ex("simulate_oc tite_boin", simulate_oc, sim(td, true_tox = p3), nullable = "seed")
ex("simulate_oc gboin", simulate_oc,
   sim(gd, grade_prob = matrix(c(0.6, 0.2, 0.15, 0.05), 3, 4, byrow = TRUE)), nullable = "seed")
ex("simulate_oc iboin", simulate_oc, sim(id, true_tox = p3), nullable = "seed")
ex("simulate_oc uboin", simulate_oc, sim(ud, true_tox = p3, true_eff = c(0.2, 0.3, 0.4)),
   nullable = c("seed", "true_tox", "true_eff"))
ex("simulate_oc boin12", simulate_oc, sim(b12, true_tox = p3, true_eff = c(0.2, 0.3, 0.4)),
   nullable = c("seed", "true_eff"))
ex("simulate_oc boin_et", simulate_oc, sim(ed, true_tox = p3, true_eff = c(0.2, 0.3, 0.4)),
   nullable = c("seed", "true_eff"))
ex("simulate_oc comb_boin", simulate_oc, sim(cd, true_tox = tt6), nullable = "seed")
ex("simulate_oc waterfall", simulate_oc, sim(wd, true_tox = tt6), nullable = "seed")
ex("simulate_oc backfill", simulate_oc, sim(bfd, true_tox = p3, true_resp = c(0.2, 0.3, 0.4)),
   nullable = "seed")

ex("select_mtd boin", select_mtd, list(design = bd, n_pts = c(3, 6, 3), n_tox = c(0, 1, 2)),
   skip = "design", extra = list(n_tox = list(c(0, 7, 0))))
ex("next_dose boin", next_dose,
   list(design = bd, current = 2, n_pts = c(3, 6, 0), n_tox = c(0, 1, 0)), skip = "design",
   extra = list(current = list(0, 4, 3)), aliases = list(current = "n_pts"))
ex("next_dose tite_boin", next_dose,
   list(design = td, current = 1, n_pts = c(3, 0, 0), n_tox = c(0, 0, 0),
        dlt = c(FALSE, FALSE, FALSE), followup = c(1, 0.5, 0.2)), skip = "design")
ex("decision_table tite_boin", decision_table, list(design = td, n_max = 6), skip = "design")
ex("select_mtd gboin", select_mtd,
   list(design = gd, n_grade = matrix(c(3L, 0L, 0L, 0L, 2L, 1L, 0L, 0L), 2, 4, byrow = TRUE)),
   skip = "design")
ex("select_obd boin12", select_obd,
   list(design = b12, n_pts = c(3, 6, 0), n_tox = c(0, 1, 0), n_resp = c(1, 2, 0),
        n_tox_resp = c(0, 0, 0)), skip = "design")
ex("select_obd boin_et", select_obd,
   list(design = ed, n_pts = c(3, 6, 0), n_tox = c(0, 1, 0), n_resp = c(1, 2, 0)),
   skip = "design")
ex("select_obd uboin", select_obd,
   list(design = ud, n_outcome = matrix(c(0L, 1L, 0L, 2L, 0L, 0L, 1L, 1L, 0L, 3L, 0L, 0L), 3)),
   skip = "design")
ex("next_dose comb_boin", next_dose,
   list(design = cd, current = c(1, 1), n_pts = matrix(c(3L, 0L, 0L, 0L, 0L, 0L), 2),
        n_tox = matrix(0L, 2, 3)), skip = "design")
ex("select_mtd comb_boin", select_mtd,
   list(design = cd, n_pts = matrix(c(3L, 3L, 3L, 0L, 0L, 0L), 2),
        n_tox = matrix(c(0L, 1L, 1L, 0L, 0L, 0L), 2)), skip = "design")
ex("select_mtd waterfall", select_mtd,
   list(design = wd, n_pts = matrix(c(3L, 3L, 3L, 0L, 0L, 0L), 2),
        n_tox = matrix(c(0L, 1L, 1L, 0L, 0L, 0L), 2)), skip = "design")
ex("replay_trial backfill", replay_trial,
   list(design = bfd, de_u = rep(0.5, 40), gap_u = rep(0.5, 300), extra_u = rep(0.5, 300),
        true_tox = p3, true_resp = c(0.2, 0.3, 0.4)), skip = "design")

# Exported functions of the later designs.
wb <- list(tox_shape = c(1, 1, 1), tox_scale = c(2, 2, 2), eff_shape = c(1, 1, 1),
           eff_scale = c(3, 3, 3))
bad_weibull <- list("a", list(1), wb[-1], replace(wb, "tox_shape", list(c(-1, 1, 1))),
                    replace(wb, "eff_scale", list(c(NA, 1, 1))))
et_time_args <- list(tox_window = 1, eff_window = 2, accrual_rate = 2, accrual_dist = "uniform",
                     event_time_dist = "weibull", late_tox_frac = 0.5, late_eff_frac = 0.5)
et_rule_args <- list(target_tox = 0.3, target_eff = 0.5, n_cohorts = 4, cohort_size = 3,
                     n_stop = 12, tox_lower = 0.045, tox_upper = 0.42, eff_lower = 0.3,
                     cutoff_tox = 0.95, n_elim_min = 3)
et_obd_args <- list(obd_method = "utility_weighted", tox_penalty_threshold = 0.3, w1 = 0.33,
                    w2 = 1.09, tox_low = 0.045, tox_high = 0.42, eff_low = 0.3, eff_high = 0.5,
                    score_no_eff_no_tox = 40, score_eff_tox = 60)
ex("tite_boin_et_design", tite_boin_et_design,
   c(et_rule_args, list(start_dose = 1, cutoff_eff = 0.9, relaxed_elimination = FALSE),
     et_obd_args, et_time_args, list(weibull = NULL, min_followed_frac = 0.5)),
   nullable = "weibull", skip = "weibull",
   extra = list(weibull = bad_weibull, min_followed_frac = list(1.5)))
ex("bf_boin_et_design", bf_boin_et_design,
   c(et_rule_args, list(start_dose = 1, cutoff_eff = 0.9, bf_eff_threshold = 0.4,
                        score_none = 40, score_tox_only = 0, score_eff_only = 100,
                        score_both = 60, max_pending_frac = 0.5, last_followup = 1),
     et_time_args, list(weibull = NULL)),
   nullable = c("bf_eff_threshold", "last_followup"), skip = "weibull",
   extra = list(weibull = bad_weibull))
ex("boin_etc_design", boin_etc_design,
   c(et_rule_args[setdiff(names(et_rule_args), "cohort_size")],
     list(n_dose_a = 2, n_dose_b = 3, cohort_size = 3, partition = "rows",
          row_start = "previous_column", neighbour = "tried", u00 = 40, u11 = 60, prior_a = 1,
          prior_b = 1)))
ex("comb_boin12_design", comb_boin12_design,
   list(target = 0.3, eff_min = 0.2, n_dose_a = 2, n_dose_b = 3, n_cohorts = 4, cohort_size = 3,
        start_combo = c(1, 1), u11 = 60, u00 = 40, utility_bench = 0.7, prior_a = 1,
        prior_b = 1, cutoff_tox = 0.95, cutoff_tox_lowest = 0.95, cutoff_eff = 0.9,
        p_saf = 0.18, p_tox = 0.42, n_earlystop = 12, earlystop_regardless = FALSE, n_hold = 6,
        random_tiebreak = FALSE, strict_stop = FALSE, resp_model = "logistic",
        mtd_limit = "overall", dose_a = c(1, 2), dose_b = c(1, 2, 3), scale_intercept = 10,
        scale_coef = 2.5, n_draws = 100, t_df = 4, is_iterations = 2),
   nullable = c("utility_bench", "dose_a", "dose_b"), skip = c("dose_a", "dose_b"),
   extra = list(dose_a = list("a", c(2, 1), c(NA, 2), c(1, 2, 3)),
                dose_b = list("a", c(1, 1, 2), c(1, 2, Inf), c(1, 2))))
ex("gboin_et_design", gboin_et_design,
   c(list(tox_scores = c(0, 0.5, 1, 1.5), eff_scores = c(0, 0.25, 1, 3), start_dose = 1,
          cutoff_eff = 0.9, relaxed_elimination = FALSE, eff_model = "observed",
          min_n_obd = 0),
     et_rule_args[setdiff(names(et_rule_args), "n_elim_min")], et_obd_args))
ex("tite_comb_boin12_design", tite_comb_boin12_design,
   list(target = 0.3, eff_min = 0.2, n_dose_a = 2, n_dose_b = 3, n_cohorts = 4, cohort_size = 3,
        start_combo = c(1, 1), u11 = 60, u00 = 40, utility_bench = 0.7, prior_a = 1,
        prior_b = 1, cutoff_tox = 0.95, cutoff_tox_lowest = 0.95, cutoff_eff = 0.9,
        p_saf = 0.18, p_tox = 0.42, n_earlystop = 12, earlystop_regardless = FALSE, n_hold = 6,
        random_tiebreak = FALSE, strict_stop = FALSE, resp_model = "observed",
        mtd_limit = "overall", n_draws = 100, tox_window = 1, eff_window = 2,
        accrual_rate = 2, accrual_dist = "uniform", event_time_dist = "weibull",
        late_tox_frac = 0.5, late_eff_frac = 0.5, weibull = NULL, min_followed_frac = 0.5,
        impute = "conditional", pending = "followed"),
   nullable = "utility_bench", skip = "weibull",
   extra = list(weibull = bad_weibull, min_followed_frac = list(1.5)))
ex("tite_boin12_design", tite_boin12_design,
   c(list(target = 0.35, eff_min = 0.25, n_cohorts = 4, cohort_size = 3, start_dose = 1,
          u11 = 60, u00 = 40, utility_bench = 0.7, prior_a = 1, prior_b = 1, cutoff_tox = 0.95,
          cutoff_eff = 0.9, p_saf = 0.21, p_tox = 0.49, n_earlystop = 12,
          earlystop_regardless = FALSE, n_hold = 6, n_explore = 6, random_tiebreak = FALSE,
          strict_stop = FALSE, explore_needs_current = FALSE, utility_method = "mean"),
     et_time_args[setdiff(names(et_time_args), "accrual_dist")],
     list(accrual_dist = "uniform", weibull = NULL, min_followed_frac = 0.5,
          impute = "conditional")),
   nullable = "utility_bench", skip = "weibull",
   extra = list(weibull = bad_weibull, min_followed_frac = list(1.5)))

sim_et <- function(d) sim(d, true_tox = p3, true_eff = e3, rho = 0.2)
ex("simulate_oc tite_boin_et", simulate_oc, sim_et(tbd), nullable = c("seed", "true_eff"))
ex("simulate_oc bf_boin_et", simulate_oc, sim_et(bfd_et), nullable = c("seed", "true_eff"))
ex("simulate_oc tite_boin12", simulate_oc, sim_et(t12), nullable = c("seed", "true_eff"))
ex("simulate_oc tite_comb_boin12", simulate_oc,
   sim(tcb, true_tox = matrix(pg, 2L), true_eff = matrix(e6, 2L), rho = 0.2),
   nullable = c("seed", "true_eff"))
tt_e6 <- matrix(e6, 2L)
ex("simulate_oc boin_etc", simulate_oc, sim(ecd, true_tox = tt6, true_eff = tt_e6, rho = 0.2),
   nullable = c("seed", "true_eff"))
cbd_obs <- comb_boin12_design(target = 0.3, eff_min = 0.2, n_dose_a = 2, n_dose_b = 3,
                              n_cohorts = 4, resp_model = "observed")
ex("simulate_oc comb_boin12", simulate_oc,
   sim(cbd_obs, true_tox = tt6, true_eff = tt_e6, rho = 0.2), nullable = c("seed", "true_eff"))
g_prob <- matrix(c(0.6, 0.2, 0.15, 0.05), 3, 4, byrow = TRUE)
ex("simulate_oc gboin_et", simulate_oc,
   sim(ged, tox_prob = g_prob, eff_prob = g_prob[, 4:1], rho = 0.2), nullable = "seed")
ex("simulate_scenarios", simulate_scenarios,
   list(designs = list(A = bd, B = td), scenarios = list(S = list(true_tox = p3)), n_sims = 2,
        seed = 1, chunk_size = 1000, keep_trials = FALSE, progress = FALSE,
        target_doses = list(S = 2)),
   nullable = c("seed", "chunk_size", "target_doses"),
   extra = list(designs = list(bd[1:3], list(bd, td)), n_sims = list(-1, 1.5),
                scenarios = list(list(S = list(true_tox = p3, seed = 1)),
                                 list(S = list(true_tox = c(p3, 2)))),
                target_doses = list(list(S = 4), list(T = 1))),
   aliases = list(scenarios = "true_tox"))

tge_fd <- tite_gboin_et_design(0.3, 0.5, tox_scores = c(0, 0.5, 1), eff_scores = c(0, 1),
                               n_cohorts = 4, tox_window = 1, eff_window = 2, accrual_rate = 2)
tge_fp <- list(tox_prob = rbind(c(0.8, 0.15, 0.05), c(0.6, 0.3, 0.1), c(0.4, 0.4, 0.2)),
               eff_prob = rbind(c(0.7, 0.3), c(0.5, 0.5), c(0.4, 0.6)))
ex("tite_gboin_et_design", tite_gboin_et_design,
   list(target_tox = 0.3, target_eff = 0.5, tox_scores = c(0, 0.5, 1), eff_scores = c(0, 1),
        n_cohorts = 4, cohort_size = 2, eff_model = "fractional_polynomial", tox_window = 1,
        eff_window = 2, accrual_rate = 2, accrual_dist = "uniform", event_time_dist = "weibull",
        late_tox_frac = 0.4, late_eff_frac = 0.6, min_followed_frac = 0.5,
        weibull = list(tox_shape = c(1, 2), tox_scale = c(2, 3), eff_shape = c(1, 1),
                       eff_scale = c(2, 2))),
   nullable = "weibull", skip = "weibull",
   extra = list(weibull = bad_weibull, min_followed_frac = list(1.5)))
ex("simulate_oc tite_gboin_et", simulate_oc,
   sim(tge_fd, tox_prob = tge_fp$tox_prob, eff_prob = tge_fp$eff_prob, rho = 0.3),
   nullable = "seed", extra = list(tox_prob = list(tge_fp$tox_prob[, 1:2]),
                                   eff_prob = list(tge_fp$eff_prob[1:2, ])))

obd_counts <- list(n_pts = c(3, 6, 0), n_tox = c(0, 1, 0), n_resp = c(1, 2, 0))
ex("select_obd tite_boin_et", select_obd, c(list(design = tbd), obd_counts), skip = "design")
ex("select_obd bf_boin_et", select_obd, c(list(design = bfd_et), obd_counts), skip = "design")
ex("select_obd tite_boin12", select_obd,
   c(list(design = t12), obd_counts, list(n_tox_resp = c(0, 0, 0))), skip = "design")
gn6 <- matrix(c(3, 6, 3, 0, 0, 0), 2)
gy6 <- matrix(c(0, 1, 1, 0, 0, 0), 2)
gr6 <- matrix(c(1, 2, 1, 0, 0, 0), 2)
ex("select_obd boin_etc", select_obd,
   list(design = ecd, n_pts = gn6, n_tox = gy6, n_resp = gr6, n_tox_resp = gy6 * 0,
        excluded = gn6 < 0), skip = "design", nullable = "excluded")
ex("select_obd comb_boin12", select_obd,
   list(design = cbd, n_pts = gn6, n_tox = gy6, n_resp = gr6, seed = 1), skip = "design",
   nullable = "seed")
ex("select_obd tite_comb_boin12", select_obd,
   list(design = tcb, n_pts = gn6, n_tox = gy6, n_resp = gr6, seed = 1), skip = "design",
   nullable = "seed")
g_pts <- list(n_doses = 3, dose = c(1, 1, 1, 2, 2, 2), tox_grade = c(0, 0, 1, 0, 2, 0),
              eff_grade = c(0, 1, 0, 1, 2, 1))
ex("select_obd gboin_et", select_obd, c(list(design = ged), g_pts), skip = "design")

ex("select_obd tite_gboin_et", select_obd,
   c(list(design = tge_fd), replace(g_pts, "eff_grade", list(c(0, 1, 0, 1, 1, 1)))),
   skip = "design")
ex("next_dose gboin_et", next_dose, c(list(design = ged), g_pts, list(current = 2)),
   skip = "design", nullable = "current")
t_pts <- list(n_doses = 3, now = 3, dose = c(1, 1, 1, 2, 2, 2),
              entry = c(0, 0.2, 0.4, 1.5, 1.8, 2), tox_time = c(NA, NA, NA, 2.2, NA, NA),
              eff_time = c(1, NA, 1.5, NA, NA, NA), current = 2)
# Entry times may be negative (any time origin) and NA marks an outcome not observed.
t_pts_extra <- list(entry = list(NULL, "a", c(0, 0.2), replace(t_pts$entry, 1, NA)),
                    tox_time = list("a", replace(t_pts$tox_time, 1, -1),
                                    replace(t_pts$tox_time, 1, 5)),
                    eff_time = list("a", replace(t_pts$eff_time, 1, Inf), t_pts$eff_time[-1]))
ex("next_dose tite_boin_et", next_dose, c(list(design = tbd), t_pts),
   skip = c("design", "entry", "tox_time", "eff_time"), nullable = "current",
   extra = t_pts_extra)
bf_et_nd <- c(list(design = bfd_et), t_pts[c("n_doses", "now", "dose", "entry")],
              list(backfill = FALSE), t_pts[c("tox_time", "eff_time")],
              list(eliminated = NULL, backfill_open = NULL))
ex("next_dose bf_boin_et", next_dose, bf_et_nd,
   skip = c("design", "entry", "tox_time", "eff_time", "backfill", "eliminated",
            "backfill_open"),
   extra = c(t_pts_extra,
             list(backfill = list(NULL, NA, "a", c(TRUE, FALSE), rep(TRUE, 6)),
                  eliminated = list(NA, "a", c(TRUE, NA, FALSE), logical(0)),
                  backfill_open = list("a", 0, 4, NA, 1.5))),
   aliases = list(dose = "dose"))
ex("next_dose tite_boin12", next_dose, c(list(design = t12), t_pts),
   skip = c("design", "entry", "tox_time", "eff_time"), nullable = "current",
   extra = t_pts_extra)
ex("next_dose boin_etc", next_dose,
   list(design = ecd, current = c(1, 1), n_pts = matrix(c(3, 0, 0, 0, 0, 0), 2),
        n_tox = matrix(0, 2, 3), n_resp = matrix(c(1, 0, 0, 0, 0, 0), 2), excluded = NULL,
        subtrial = NULL), skip = c("design", "excluded", "subtrial"),
   extra = list(excluded = list("a", matrix(NA, 2, 3), matrix(FALSE, 3, 3)),
                subtrial = list("a", list(1), -1)))
tcb_pts <- list(design = tcb, now = 3, level_a = c(1, 1, 1, 1, 1, 1),
                level_b = c(1, 1, 1, 2, 2, 2), entry = c(0, 0.2, 0.4, 1.5, 1.8, 2),
                tox_time = c(NA, NA, NA, 2.2, NA, NA), eff_time = c(1, NA, 1.5, NA, NA, NA),
                current = c(1, 2))
ex("next_dose tite_comb_boin12", next_dose, tcb_pts,
   skip = c("design", "entry", "tox_time", "eff_time"), nullable = "current",
   extra = t_pts_extra)
ex("next_dose comb_boin12", next_dose,
   list(design = cbd, current = c(1, 2), n_pts = matrix(c(3, 0, 3, 0, 0, 0), 2),
        n_tox = matrix(0, 2, 3), n_resp = matrix(c(1, 0, 2, 0, 0, 0), 2),
        n_tox_resp = matrix(0, 2, 3)), skip = "design")
ex("decision_table gboin_et", decision_table, list(design = ged, n_max = 6, values = FALSE),
   skip = "design")
ex("next_dose tite_gboin_et", next_dose,
   list(design = tge_fd, n_doses = 3, now = 10, dose = c(1, 1, 1), entry = c(0, 1, 2),
        tox_grade = c(2, 0, 0), eff_grade = c(1, 0, 0), tox_time = c(0.5, NA, NA),
        eff_time = c(0.5, NA, NA), current = 1),
   skip = "design", nullable = "current", extra = list(current = list(2, 4)))
ex("decision_table tite_gboin_et", decision_table,
   list(design = tge_fd, n_max = 6, values = TRUE), skip = "design")
bf_nd <- list(design = bfd, n_doses = 3, now = 3.6, dose = c(1, 1, 1, 2, 2, 2),
              entry = c(0, 0.4, 0.9, 1.9, 2.2, 2.5), backfill = rep(FALSE, 6),
              dlt_time = c(NA, NA, NA, 2.5, NA, NA), resp_time = c(0.8, NA, NA, NA, NA, NA),
              eliminated = NULL)
with1 <- function(v, x) {
  v[1] <- x
  v
}
fuzz_case("next_dose backfill", next_dose, bf_nd,
  list(n_doses = list(NULL, NA, 1, 2.5, "a", c(3, 3), 1001),
       now = list(NULL, NA, Inf, "a", c(3.6, 4), 1),
       dose = list(NULL, numeric(0), "a", with1(bf_nd$dose, NA), with1(bf_nd$dose, 0),
                   with1(bf_nd$dose, 1.5)),
       entry = list(NULL, numeric(0), "a", with1(bf_nd$entry, NA), with1(bf_nd$entry, Inf),
                    with1(bf_nd$entry, 100)),
       backfill = list(NULL, TRUE, "a", with1(bf_nd$backfill, NA), rep(TRUE, 6)),
       dlt_time = list(NULL, numeric(0), "a", with1(bf_nd$dlt_time, Inf),
                       with1(bf_nd$dlt_time, -5), with1(bf_nd$dlt_time, 3.7)),
       resp_time = list(NULL, "a", with1(bf_nd$resp_time, 3.7), with1(bf_nd$resp_time, -1)),
       eliminated = list(NA, "a", c(TRUE, NA, FALSE), logical(0), c(TRUE, FALSE, TRUE))),
  aliases = list(n_doses = "dose", now = "entry", backfill = "backfill", dose = "dose"))
etcd <- boin_etc_design(target_tox = 0.3, target_eff = 0.6, n_dose_a = 2, n_dose_b = 2,
                        n_cohorts = 6)
ex("decision_table boin_etc", decision_table, list(design = etcd, n_max = 6), skip = "design")
ex("decision_table comb_boin12", decision_table,
   list(design = comb_boin12_design(0.3, 0.2, 2, 2, 6), n_max = 6), skip = "design",
   nullable = "n_max")
ex("decision_table tite_boin_et", decision_table,
   list(design = tite_boin_et_design(0.3, 0.6, 6, tox_window = 1, accrual_rate = 1), n_max = 4,
        followup_total = c(0, 0.5)), skip = "design")
ex("decision_table bf_boin_et", decision_table,
   list(design = bf_boin_et_design(0.3, 0.6, 6, tox_window = 1, accrual_rate = 1), n_max = 4,
        followup_total = c(0, 0.5)), skip = "design")

test_that("exported functions stop with a clear error on every bad argument", {
  exported <- setdiff(names(fuzz_env$cases), routines)
  for (name in exported) {
    problems <- fuzz_run_case(fuzz_env$cases[[name]])
    expect(length(problems) == 0L, paste(c("", problems), collapse = "\n"))
  }
})

# ---- Designs changed after construction ----

designs <- list(boin = bd, tite_boin = td, gboin = gd, iboin = id, uboin = ud, boin12 = b12,
                boin_et = ed, comb_boin = cd, waterfall = wd, backfill = bfd, tite_boin_et = tbd,
                bf_boin_et = bfd_et, boin_etc = ecd, comb_boin12 = cbd, gboin_et = ged,
                tite_boin12 = t12, tite_comb_boin12 = tcb, tite_gboin_et = tge_fd)

test_that("a design changed after construction is refused by every method", {
  calls <- list(
    function(d) simulate_oc(d, true_tox = p3, n_sims = 2, progress = FALSE),
    function(d) select_mtd(d, n_pts = c(3, 3, 0), n_tox = c(0, 1, 0)),
    function(d) select_obd(d, n_pts = c(3, 3, 0), n_tox = c(0, 1, 0), n_resp = c(1, 1, 0)),
    function(d) next_dose(d, current = 1, n_pts = c(3, 0, 0), n_tox = c(0, 0, 0)),
    function(d) decision_table(d),
    function(d) replay_trial(d, de_u = 0.5, gap_u = 0.5, extra_u = 0.5))
  edits <- list(
    function(d) { d$cohort_size <- 0; d },
    function(d) { d$start_dose <- 0L; d },
    function(d) { d$tables <- lapply(d$tables, function(x) x[0]); d },
    function(d) { d$extra_field <- 1; d },
    function(d) { d$n_cohorts <- NULL; d })
  for (nm in names(designs)) {
    for (e in seq_along(edits)) {
      changed <- edits[[e]](designs[[nm]])
      for (f in calls) {
        expect_error(f(changed), "was changed after it was built.*build it again with",
                     class = "dw_error", info = sprintf("%s, edit %d", nm, e))
      }
    }
  }
  d <- bd
  d$cohort_size <- 0
  expect_error(simulate_oc(d, p3, n_sims = 2),
               paste0("`design` was changed after it was built (`cohort_size` changed); its ",
                      "settings and tables are checked and computed together, so build it ",
                      "again with boin_design() instead of editing the object."), fixed = TRUE)
  attr(d, "dw_as_built") <- NULL
  expect_error(next_dose(d, current = 1, n_pts = c(3, 0, 0), n_tox = c(0, 0, 0)),
               "was not built by its constructor", class = "dw_error")
})

test_that("a design as built passes the check after saveRDS/readRDS and serialisation", {
  f <- tempfile(fileext = ".rds")
  on.exit(unlink(f))
  for (d in designs) {
    saveRDS(d, f)
    back <- readRDS(f)
    expect_silent(Dosewright:::dw_check_design(back))
    expect_silent(Dosewright:::dw_check_design(unserialize(serialize(d, NULL))))
  }
  oc1 <- simulate_oc(bd, p3, n_sims = 20, seed = 3, progress = FALSE, keep_trials = TRUE)
  saveRDS(bd, f)
  oc2 <- simulate_oc(readRDS(f), p3, n_sims = 20, seed = 3, progress = FALSE, keep_trials = TRUE)
  expect_identical(oc2$trials, oc1$trials)
})

test_that("a long native run stops promptly on an interrupt and leaves R's stream in order", {
  long_run <- function(n) {
    Dosewright:::boin_simulate_cpp(n, 0.01, rep(1L, 100L), 1L, 1000L, FALSE, FALSE, 0L, FALSE,
                                   0.3, 0.95, 0.05, ba$b_e, ba$b_d, ba$b_elim, 1000L)
  }
  # The elapsed-time limit is checked where R checks for a user interrupt: inside the run, the
  # engine's check turns it into R's interrupt after unwinding its own frames.
  setTimeLimit(elapsed = 0.5, transient = TRUE)
  start <- proc.time()[["elapsed"]]
  got <- tryCatch(long_run(1e6), interrupt = function(i) "interrupted",
                  error = function(e) conditionMessage(e))
  setTimeLimit(elapsed = Inf)
  expect_identical(got, "interrupted")
  expect_lt(proc.time()[["elapsed"]] - start, 10)
  # The RNG scope was left: set.seed still governs the next calls.
  set.seed(11)
  a <- long_run(50L)
  set.seed(11)
  expect_identical(long_run(50L), a)
})

