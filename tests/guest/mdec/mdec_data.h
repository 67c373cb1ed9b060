/* The tables, run-length stream and expected pixels that gen_mdec.py writes into mdec_data.c;
   shared by the guest program and the host tests. */
#ifndef MORVEX_TESTS_GUEST_MDEC_DATA_H
#define MORVEX_TESTS_GUEST_MDEC_DATA_H

#ifdef __cplusplus
extern "C" {
#endif

extern const unsigned mdec_scale_upload[];
extern const int mdec_scale_upload_words;
extern const unsigned mdec_quant_upload[];
extern const int mdec_quant_upload_words;
extern const unsigned mdec_stream[];
extern const int mdec_stream_words;
extern const unsigned mdec_expected24[];
extern const int mdec_expected24_words;
extern const unsigned mdec_expected15[];
extern const int mdec_expected15_words;

#ifdef __cplusplus
}
#endif

#endif
